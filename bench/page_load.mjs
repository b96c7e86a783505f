// The clerk's page at society scale in Debian's Chromium, against the real server: the first load
// to a usable dashboard (the page's "zc-ready" mark, navigation start = 0), right after the server
// started and then the median of six more, and a farmer search
// keystroke (key press to the register's rows redrawn), on the full-size ledger (26,000 farmers,
// 2,000,000 tickets) and, as the baseline of the same run, on an empty ledger. With a second ui
// folder (another version of the page, for example the last commit's), both pages are measured
// on the same two ledgers, each by its own server, their loads and keystrokes taken in turn so
// that the machine's load falls on both alike; the bytes each first load fetched are printed too.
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

// One load of the page to a usable dashboard, in ms from navigation start.
async function loadOnce(page, url) {
  await page.goto('about:blank');
  await page.goto(url);
  await page.locator('html[data-ready="1"]').waitFor({ timeout: 60000 });
  return page.evaluate(() => performance.getEntriesByName('zc-ready')[0].startTime);
}

// The bytes the last load fetched (on the wire, headers excluded) and in how many requests.
const loadBytes = page => page.evaluate(() => {
  const entries = performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'));
  return { bytes: entries.reduce((sum, e) => sum + e.encodedBodySize, 0), requests: entries.length };
});

async function openRegister(page, url) {
  await page.goto('about:blank');
  await page.goto(url + '#farmers');
  await page.locator('html[data-ready="1"]').waitFor({ timeout: 60000 });
  await page.locator('#farmer-rows tr').first().waitFor();
}

// A query typed one key at a time into the register's search; a keystroke's time runs from the
// key press to the first frame after the rows (or the count line) changed.
async function typeQuery(page, query) {
  const times = [];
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
  return times;
}

// Every page of pages on one ledger, each with its own server and browser, taken in turn.
async function measure(ledger, pages, prepare) {
  const runs = [];
  try {
    for (const [name, ui] of pages) {
      const server = await startServer(exePath, ui, prepare);
      const browser = await openBrowser({ viewport: { width: 1366, height: 768 } });
      runs.push({ name, server, browser, loads: [], keys: [] });
    }
    for (const run of runs) {
      run.loads.push(await loadOnce(run.browser.page, run.server.url));
      Object.assign(run, await loadBytes(run.browser.page));
    }
    for (let i = 1; i < LOADS; i++)
      for (const run of runs) run.loads.push(await loadOnce(run.browser.page, run.server.url));
    const farmers = await runs[0].browser.page.evaluate(() => window.zcLedger.farmers.length);
    if (farmers) {
      for (const run of runs) await openRegister(run.browser.page, run.server.url);
      for (const query of QUERIES)
        for (const run of runs) run.keys.push(...await typeQuery(run.browser.page, query));
    }
    for (const run of runs) {
      console.log((run.name ? run.name + ', ' : '') + ledger + ' (' + farmers + ' farmers): first load to usable dashboard ' +
        run.loads[0].toFixed(1) + ' ms right after the server started, then ' + fmt(run.loads.slice(1)) +
        (run.keys.length ? '; search keystroke ' + fmt(run.keys) + ' over ' + run.keys.length + ' keys' : '') +
        '; first load fetched ' + run.bytes + ' bytes in ' + run.requests + ' requests');
      if (run.browser.problems.length) console.log('  page problems: ' + run.browser.problems.join('; '));
    }
    return runs;
  } finally {
    for (const run of runs) {
      await closeBrowser(run.browser);
      await stopServer(run.server);
    }
  }
}

// The full-size ledger is generated once and copied for each server.
const ledgerDir = await mkdtemp(join(tmpdir(), 'zarvo-page-load-'));
const ledgerFile = join(ledgerDir, 'zarvo_coop.sqlite3');
const fullLedger = async dir => {
  await mkdir(join(dir, 'data'), { recursive: true });
  await copyFile(ledgerFile, join(dir, 'data', 'zarvo_coop.sqlite3'));
};
const pages = baselineUiDir ? [['Baseline page', baselineUiDir], ['This page', uiDir]] : [['', uiDir]];
let empty, full;
try {
  execFileSync(generator, [ledgerFile, '26000', '2000000'], { stdio: 'ignore' });
  empty = await measure('empty ledger', pages);
  full = await measure('full-size ledger', pages, fullLedger);
} finally {
  await rm(ledgerDir, { recursive: true, force: true });
}
const ratio = (a, b) => (a / b).toFixed(1) + 'x';
pages.forEach(([name], i) => {
  console.log((name ? name + ': f' : 'F') + 'irst load, full-size against empty: ' + ratio(full[i].loads[0], empty[i].loads[0]) +
    ' right after the start, ' + ratio(median(full[i].loads.slice(1)), median(empty[i].loads.slice(1))) + ' median after');
});
if (baselineUiDir) {
  const versus = (runs, what) => (median(what(runs[1])) / median(what(runs[0]))).toFixed(2) + 'x';
  console.log('This page against the baseline: median load ' + versus(empty, r => r.loads.slice(1)) + ' on the empty ledger, ' +
    versus(full, r => r.loads.slice(1)) + ' on the full-size one; median keystroke ' + versus(full, r => r.keys) +
    '; first-load bytes ' + full[1].bytes + ' against ' + full[0].bytes + ' (full-size ledger)');
}
