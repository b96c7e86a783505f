// The real server started headless in a fresh folder, and Debian's Chromium driven by
// playwright-core: shared by the page's end-to-end tests and the page-load benchmark.
import { spawn } from 'node:child_process';
import { chmod, copyFile, cp, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const CHROMIUM = process.env.ZARVO_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const BANNER = /\[QuorviCode\] Local engine listening at (http:\/\/127\.0\.0\.1:(\d+)\/)/;

// Copies the executable and the ui folder into a fresh folder and starts the server there;
// prepare(dir), when given, runs first (for example to place a ledger in dir/data); env adds
// environment variables (for example QUORVI_API_BASE, the vendor service's address); args are
// the program's (for example the head office's --head-office URL besides --headless).
export async function startServer(exePath, uiDir, prepare, env = {}, args = ['--headless']) {
  const dir = await mkdtemp(join(tmpdir(), 'zarvo-e2e-'));
  await copyFile(exePath, join(dir, 'zarvo-coop'));
  await chmod(join(dir, 'zarvo-coop'), 0o755);
  await cp(uiDir, join(dir, 'ui'), { recursive: true });
  if (prepare) await prepare(dir);
  const childEnv = { ...process.env, ...env };
  delete childEnv.QUORVI_HEADLESS;
  const child = spawn(join(dir, 'zarvo-coop'), args, { cwd: dir, env: childEnv, stdio: ['ignore', 'pipe', 'inherit'] });
  process.once('exit', () => child.kill('SIGKILL'));  // never outlive the run
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no banner from the server within 15 s')), 15000);
    child.once('exit', code => reject(new Error('the server exited early with status ' + code)));
    createInterface({ input: child.stdout }).on('line', line => {
      const m = BANNER.exec(line);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
  });
  return { dir, url, child };
}

export async function stopServer(server) {
  if (!server) return;
  if (server.child.exitCode === null) {
    const exited = new Promise(resolve => server.child.once('exit', resolve));
    server.child.kill('SIGTERM');
    await exited;
  }
  await rm(server.dir, { recursive: true, force: true });
}

// A browser with a fresh profile; page errors and console errors are collected in problems.
export async function openBrowser(options) {
  const userDataDir = await mkdtemp(join(tmpdir(), 'zarvo-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, ...options,
  });
  context.setDefaultTimeout(15000);
  const page = context.pages()[0] || await context.newPage();
  const problems = [];
  page.on('pageerror', e => problems.push('page error: ' + e.message));
  page.on('console', m => {
    // a refusal is an HTTP 400 the browser reports on its console; the page shows it to the clerk
    if (m.type() === 'error' && !/Failed to load resource: the server responded with a status of 400/.test(m.text()))
      problems.push('console: ' + m.text());
  });
  return { context, page, problems, userDataDir };
}

export async function closeBrowser(browser) {
  if (!browser) return;
  await browser.context.close();
  await rm(browser.userDataDir, { recursive: true, force: true });
}

