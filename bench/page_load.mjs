// The clerk's page at society scale in Debian's Chromium, against the real server: the first load
// to a usable dashboard (the page's "zc-ready" mark, navigation start = 0), right after the server
// started and then the median of six more, and a farmer search
// keystroke (key press to the register's rows redrawn), on the full-size ledger (26,000 farmers,
// 2,000,000 tickets) and, as the baseline of the same run, on an empty ledger. With a second ui
// folder (another version of the page, for example the last commit's), both pages are measured
// on the same two ledgers, one after the other, with the bytes each first load fetches.
//
// usage: node bench/page_load.mjs <zarvo-coop> <ui folder> <bench_generate_ledger> [<baseline ui folder>]
//   e.g. node bench/page_load.mjs build/zarvo-coop ui build/bench/bench_generate_ledger
import { execFileSync } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeBrowser, openBrowser, startServer, stopServer } from '../tests/e2e/harness.mjs';

const [exePath, uiDir, generator, baselineUiDir] = process.argv.slice(2);
if (!exePath || !uiDir || !generator) {
  console.error('usage: node bench/page_load.mjs <zarvo-coop> <ui folder> <bench_generate_ledger> [<baseline ui folder>]');
  process.exit(2);
}
const LOADS = 7;
const QUERIES = ['wan', 'f01', '0712', 'kip', 'zzz'];

const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = xs => 'median ' + median(xs).toFixed(1) + ' ms, max ' + Math.max(...xs).toFixed(1) + ' ms';

// The load times, and the bytes the first load fetched (on the wire, headers excluded) and how
// many requests that took, /api/state included.
async function firstLoads(page, url) {
  const times = [];
  let bytes = 0, requests = 0;
  for (let i = 0; i < LOADS; i++) {
    await page.goto('about:blank');
    await page.goto(url);
    await page.locator('html[data-ready="1"]').waitFor({ timeout: 60000 });
    times.push(await page.evaluate(() => performance.getEntriesByName('zc-ready')[0].startTime));
    if (i === 0) [bytes, requests] = await page.evaluate(() => {
      const entries = performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'));
      return [entries.reduce((sum, e) => sum + e.encodedBodySize, 0), entries.length];
    });
  }
  return { times, bytes, requests };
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

async function measure(label, ui, prepare) {
  const server = await startServer(exePath, ui, prepare);
  const browser = await openBrowser({ viewport: { width: 1366, height: 768 } });
  try {
    const { times: loads, bytes, requests } = await firstLoads(browser.page, server.url);
    const farmers = await browser.page.evaluate(() => window.zcLedger.farmers.length);
    const keys = farmers ? await searchKeystrokes(browser.page, server.url) : [];
    console.log(label + ' (' + farmers + ' farmers): first load to usable dashboard ' + loads[0].toFixed(1) +
      ' ms right after the server started, then ' + fmt(loads.slice(1)) +
      (keys.length ? '; search keystroke ' + fmt(keys) + ' over ' + keys.length + ' keys' : '') +
      '; first load fetched ' + bytes + ' bytes in ' + requests + ' requests');
    if (browser.problems.length) console.log('  page problems: ' + browser.problems.join('; '));
    return { loads, keys };
  } finally {
    await closeBrowser(browser);
    await stopServer(server);
  }
}

// The full-size ledger is generated once and copied for each server.
const ledgerDir = await mkdtemp(join(tmpdir(), 'zarvo-page-load-'));
const ledgerFile = join(ledgerDir, 'zarvo_coop.sqlite3');
execFileSync(generator, [ledgerFile, '26000', '2000000'], { stdio: 'ignore' });
const fullLedger = async dir => {
  await mkdir(join(dir, 'data'), { recursive: true });
  await copyFile(ledgerFile, join(dir, 'data', 'zarvo_coop.sqlite3'));
};

const pages = baselineUiDir ? [['Baseline page', baselineUiDir], ['This page', uiDir]] : [['', uiDir]];
const results = {};
try {
  for (const [name, ui] of pages) {
    const empty = await measure((name ? name + ', empty' : 'Empty') + ' ledger', ui);
    const full = await measure((name ? name + ', full-size' : 'Full-size') + ' ledger', ui, fullLedger);
    console.log((name ? name + ': f' : 'F') + 'irst load, full-size against empty: ' + (full.loads[0] / empty.loads[0]).toFixed(1) +
      'x right after the start, ' + (median(full.loads.slice(1)) / median(empty.loads.slice(1))).toFixed(1) + 'x median after');
    results[name] = { empty, full };
  }
} finally {
  await rm(ledgerDir, { recursive: true, force: true });
}
if (baselineUiDir) {
  const [base, mine] = [results['Baseline page'], results['This page']];
  for (const size of ['empty', 'full']) {
    console.log('This page against the baseline, ' + size + ' ledger: median load ' +
      (median(mine[size].loads.slice(1)) / median(base[size].loads.slice(1))).toFixed(2) + 'x' +
      (mine[size].keys.length ? ', median keystroke ' + (median(mine[size].keys) / median(base[size].keys)).toFixed(2) + 'x' : ''));
  }
}
