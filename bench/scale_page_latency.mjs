// From a stable frame on the scale's serial line to the weigh-in form showing it, in Debian's
// Chromium against the real server, with the scale stand-in on a pseudo-terminal. Each frame
// carries a new weight, at irregular intervals; the page notes when its live weight changes to
// it, and a bare HTTP client following GET /api/scale?after= the same way (the baseline, same
// run) notes when its answer brings it. Both clocks are this machine's wall clock.
//
// usage: node bench/scale_page_latency.mjs <zarvo-coop> <ui folder> <scale-standin> [frames]
import { spawn } from 'node:child_process';
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { createInterface } from 'node:readline';
import { closeBrowser, openBrowser, startServer, stopServer } from '../tests/e2e/harness.mjs';

const [exePath, uiDir, standinPath, framesText] = process.argv.slice(2);
if (!exePath || !uiDir || !standinPath) {
  console.error('usage: node bench/scale_page_latency.mjs <zarvo-coop> <ui folder> <scale-standin> [frames]');
  process.exit(2);
}
const frames = Number(framesText) || 100;
const now = () => performance.timeOrigin + performance.now();
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

const link = join(await mkdtemp(join(tmpdir(), 'zarvo-bench-scale-')), 'scale');
const indicator = spawn(standinPath, [link], { stdio: ['pipe', 'pipe', 'inherit'] });
await new Promise(resolve => createInterface({ input: indicator.stdout }).once('line', resolve));
const server = await startServer(exePath, uiDir, undefined, { QUORVI_TEST_SERIAL_PORTS: link });
const browser = await openBrowser({ viewport: { width: 1366, height: 768 } });
try {
  await fetch(server.url + 'api/scale-settings', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ port: link, protocol: 'status_csv' }) });
  const { page } = browser;
  await page.goto(server.url + '#weigh');
  await page.locator('html[data-ready="1"]').waitFor();
  await page.locator('#weigh-scale:not([hidden])').waitFor();
  await page.evaluate(() => {
    window.scaleSeen = {};
    const weight = document.getElementById('weigh-scale-weight');
    new MutationObserver(() => {
      const text = weight.textContent;
      if (!(text in window.scaleSeen)) window.scaleSeen[text] = performance.timeOrigin + performance.now();
    }).observe(weight, { childList: true, characterData: true, subtree: true });
  });

  const bare = {};
  let following = true;
  const follower = (async () => {
    let sequence = 0;
    while (following) {
      const r = await (await fetch(server.url + 'api/scale?after=' + sequence)).json();
      const at = now();
      sequence = r.sequence;
      if (r.state === 'stable' && r.weight !== null) {
        const text = r.weight.toFixed(2) + ' kg';
        if (!(text in bare)) bare[text] = at;
      }
    }
  })();

  const sent = [];
  for (let i = 0; i < frames; i++) {
    const hundredths = 1000 + i * 7;
    const text = (hundredths / 100).toFixed(2);
    sent.push({ text: text + ' kg', at: now() });
    indicator.stdin.write('ST,GS,+' + text.padStart(7, '0') + 'kg\r\n');
    await sleep(150 + Math.random() * 250);
  }
  following = false;
  indicator.stdin.write('ST,GS,+0000.00kg\r\n');
  await follower;
  const shown = await page.evaluate(() => window.scaleSeen);

  const describe = (name, seen) => {
    const ms = sent.filter(s => s.text in seen).map(s => seen[s.text] - s.at).sort((a, b) => a - b);
    const at = q => ms[Math.min(ms.length - 1, Math.floor(q * ms.length))].toFixed(2);
    console.log(`  ${name.padEnd(30)} p50 ${at(0.5)} ms  p90 ${at(0.9)} ms  p99 ${at(0.99)} ms  max ${ms.at(-1).toFixed(2)} ms  (${ms.length}/${frames} frames)`);
  };
  console.log(`Stable frame written to the scale's line -> shown, ${frames} frames`);
  describe('page (weigh-in form)', shown);
  describe('bare HTTP follower (baseline)', bare);
} finally {
  await closeBrowser(browser);
  await stopServer(server);
  indicator.kill();
}
