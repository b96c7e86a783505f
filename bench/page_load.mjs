// The clerk's page at society scale in Debian's Chromium, against the real server: the first load
// to a usable dashboard (the page's "zc-ready" mark, navigation start = 0), right after the server
// started and then the median of six more, and a farmer search
// keystroke (key press to the register's rows redrawn), on the full-size ledger (26,000 farmers,
// 2,000,000 tickets) and, as the baseline of the same run, on an empty ledger.
//
// usage: node bench/page_load.mjs <zarvo-coop> <ui folder> <bench_generate_ledger>
//   e.g. node bench/page_load.mjs build/zarvo-coop ui build/bench/bench_generate_ledger
import { execFileSync } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { closeBrowser, openBrowser, startServer, stopServer } from '../tests/e2e/harness.mjs';

const [exePath, uiDir, generator] = process.argv.slice(2);
if (!exePath || !uiDir || !generator) {
  console.error('usage: node bench/page_load.mjs <zarvo-coop> <ui folder> <bench_generate_ledger>');
  process.exit(2);
}
const LOADS = 7;
const QUERIES = ['wan', 'f01', '0712', 'kip', 'zzz'];

const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = xs => 'median ' + median(xs).toFixed(1) + ' ms, max ' + Math.max(...xs).toFixed(1) + ' ms';

async function firstLoads(page, url) {
  const times = [];
  for (let i = 0; i < LOADS; i++) {
    await page.goto('about:blank');
    await page.goto(url);
    await page.locator('html[data-ready="1"]').waitFor({ timeout: 60000 });
    times.push(await page.evaluate(() => performance.getEntriesByName('zc-ready')[0].startTime));
  }
  return times;
}

// Each query typed one key at a time into the register's search; a keystroke's time runs from
// the key press to the first frame after the rows (or the count line) changed.
async function searchKeystrokes(page, url) {
  await page.goto('about:blank');
  await page.goto(url + '#farmers');
  await page.locator('html[data-ready="1"]').waitFor({ timeout: 60000 });
  await page.locator('#farmer-rows tr').first().waitFor();
  const times = [];
  for (const query of QUERIES) {
    await page.fill('#farmer-search', '');
    await page.waitForTimeout(300);
    for (const key of query) {
      await page.evaluate(() => {
        window.__redrawn = new Promise(resolve => {
          const observer = new MutationObserver(() => {
            observer.disconnect();
            requestAnimationFrame(() => resolve(performance.now()));
          });
          observer.observe(document.querySelector('#farmer-rows'), { childList: true });
          observer.observe(document.querySelector('#farmer-count'), { childList: true, characterData: true, subtree: true });
        });
        document.querySelector('#farmer-search').addEventListener('keydown', () => { window.__pressed = performance.now(); }, { once: true });
      });
      await page.keyboard.press(key);
      times.push(await page.evaluate(async () => (await window.__redrawn) - window.__pressed));
    }
  }
  return times;
}

async function measure(label, prepare) {
  const server = await startServer(exePath, uiDir, prepare);
  const browser = await openBrowser({ viewport: { width: 1366, height: 768 } });
  try {
    const loads = await firstLoads(browser.page, server.url);
    const farmers = await browser.page.evaluate(() => window.zcLedger.farmers.length);
    const keys = farmers ? await searchKeystrokes(browser.page, server.url) : [];
    console.log(label + ' (' + farmers + ' farmers): first load to usable dashboard ' + loads[0].toFixed(1) +
      ' ms right after the server started, then ' + fmt(loads.slice(1)) +
      (keys.length ? '; search keystroke ' + fmt(keys) + ' over ' + keys.length + ' keys' : ''));
    if (browser.problems.length) console.log('  page problems: ' + browser.problems.join('; '));
    return { loads, keys };
  } finally {
    await closeBrowser(browser);
    await stopServer(server);
  }
}

const empty = await measure('Empty ledger');
const full = await measure('Full-size ledger', async dir => {
  await mkdir(join(dir, 'data'), { recursive: true });
  execFileSync(generator, [join(dir, 'data', 'zarvo_coop.sqlite3'), '26000', '2000000'], { stdio: 'ignore' });
});
console.log('First load, full-size against empty: ' + (full.loads[0] / empty.loads[0]).toFixed(1) + 'x right after the start, ' +
  (median(full.loads.slice(1)) / median(empty.loads.slice(1))).toFixed(1) + 'x median after');
