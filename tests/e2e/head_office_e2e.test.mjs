// End-to-end test of the head office's page: a private PostgreSQL in a temporary folder (never a
// system one), two real centres shipping to it, and the real program serving the head office's
// view with an access key, in Debian's Chromium. The society's figures, a day's intake, a farmer
// of both centres and the payroll are read as a manager would, at desktop and phone width; from
// the machine's own network address the page asks for the key first. Screenshots go to the
// artifacts folder.
//
// usage: node head_office_e2e.test.mjs <zarvo-coop executable> <ui folder> <artifacts folder>
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chown, mkdtemp, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { networkInterfaces, tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeBrowser, openBrowser, startServer, stopServer } from './harness.mjs';

const [exePath, uiDir, artifactsDir] = process.argv.slice(2);
if (!exePath || !uiDir || !artifactsDir) {
  console.error('usage: node head_office_e2e.test.mjs <zarvo-coop executable> <ui folder> <artifacts folder>');
  process.exit(2);
}
const KEY = 'mashamba-ya-chai-2027';
const HOSTILE = '<img src=x onerror="window.__pwned=1">Wanjiru';
const shot = (page, name) => page.screenshot({ path: join(artifactsDir, name + '.png'), fullPage: true });
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    }).on('error', reject);
  });
}

// PostgreSQL refuses to run as root: the cluster then belongs to nobody, who runs the server.
async function startPostgres() {
  const bindir = execFileSync('pg_config', ['--bindir']).toString().trim();
  const dir = await mkdtemp(join(tmpdir(), 'zarvo-e2e-pg-'));
  const user = {};
  if (process.getuid() === 0) {
    user.uid = user.gid = Number(execFileSync('id', ['-u', 'nobody']).toString());
    await chown(dir, user.uid, user.gid);
  }
  execFileSync(join(bindir, 'initdb'), ['-D', join(dir, 'data'), '-U', 'zarvo', '--auth=trust', '-E', 'UTF8', '--locale=C', '--no-sync'],
    { stdio: 'ignore', ...user });
  const port = await freePort();
  const child = spawn(join(bindir, 'postgres'), ['-D', join(dir, 'data'), '-p', String(port), '-k', dir,
    '-c', 'listen_addresses=127.0.0.1', '-c', 'fsync=off'], { stdio: 'ignore', ...user });
  process.once('exit', () => child.kill('SIGKILL'));
  for (let i = 0; i < 300; i++) {
    try {
      execFileSync(join(bindir, 'createdb'), ['-h', '127.0.0.1', '-p', String(port), '-U', 'zarvo', 'head_office'], { stdio: 'ignore' });
      return { url: `postgresql://zarvo@127.0.0.1:${port}/head_office`, child, dir };
    } catch (e) {
      await sleep(50);
    }
  }
  throw new Error('PostgreSQL did not start');
}

async function stopPostgres(pg) {
  if (!pg) return;
  const exited = new Promise(resolve => pg.child.once('exit', resolve));
  pg.child.kill('SIGINT');
  await exited;
  await rm(pg.dir, { recursive: true, force: true });
}

async function post(base, path, body) {
  const res = await fetch(base + path.replace(/^\//, ''), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const data = await res.json();
  assert.equal(res.status, 200, path + ': ' + JSON.stringify(data));
  return data;
}

// A centre with two farmers (the first under a hostile name), some deliveries and an advance,
// shipping to the head office; resolves once everything is there.
async function startCentre(code, url, deliveries) {
  const centre = await startServer(exePath, uiDir);
  await post(centre.url, '/api/farmer', { farmerNo: 'F1', fullName: HOSTILE, initialSharesKES: 250 });
  await post(centre.url, '/api/farmer', { farmerNo: 'F2', fullName: 'Kamau Njoroge' });
  for (const [farmerId, grossWeight] of deliveries) await post(centre.url, '/api/weigh-in', { farmerId, grossWeight, tareWeight: 0.5 });
  await post(centre.url, '/api/advance', { farmerId: 1, itemSummary: '1x Dairy Meal 10Kg', amountKES: 150.25 });
  await post(centre.url, '/api/quorvi/head-office', { enabled: true, url, centreCode: code });
  for (let i = 0; i < 200; i++) {
    const status = (await (await fetch(centre.url + 'api/quorvi/head-office')).json()).status;
    if (status.connected && status.waiting === 0) return centre;
    await sleep(100);
  }
  throw new Error(code + ' did not ship its books');
}

// An address of this machine other than loopback, from which the head office asks for its key.
const lanAddress = () => Object.values(networkInterfaces()).flat().find(a => a && a.family === 'IPv4' && !a.internal)?.address;

describe('head office', () => {
  let pg, centres = [], headOffice, browser;
  before(async () => {
    pg = await startPostgres();
    centres = [await startCentre('KAGUMO', pg.url, [[1, 20.5], [2, 11], [1, 9.25]]),
               await startCentre('NDUMBERI', pg.url, [[1, 14.75], [2, 30]])];
    headOffice = await startServer(exePath, uiDir, null, { QUORVI_HEAD_OFFICE_KEY: KEY }, ['--headless', '--head-office', pg.url]);
    browser = await openBrowser({ viewport: { width: 1366, height: 800 } });
  });
  after(async () => {
    await closeBrowser(browser);
    await stopServer(headOffice);
    for (const centre of centres) await stopServer(centre);
    await stopPostgres(pg);
  });

  it('shows the society as the sum of its centres, each up to date', async () => {
    const { page, problems } = browser;
    const api = await (await fetch(headOffice.url + 'api/head-office/overview')).json();
    await page.goto(headOffice.url);
    const tickets = page.locator('#society-kpis .kpi', { hasText: 'Tickets' }).locator('.k-value');
    await tickets.filter({ hasText: '5' }).waitFor();
    const owed = page.locator('#society-kpis .kpi', { hasText: 'Owed to farmers' }).locator('.k-value');
    assert.equal(await owed.textContent(), 'KES ' + api.society.totalAccruedUnpaidKES.toLocaleString('en-US', { minimumFractionDigits: 2 }));
    const rows = page.locator('#society-centres tr');
    assert.equal(await rows.count(), 3);
    assert.match(await rows.nth(0).textContent(), /^KAGUMOUp to date/);
    assert.match(await rows.nth(2).textContent(), /^Society/);
    await shot(page, '60-head-office-society');
    assert.deepEqual(problems, []);
  });

  it("reads a day's intake by centre and session", async () => {
    const { page } = browser;
    await page.click('#nav a[href="#intake"]');
    const total = page.locator('#intake-rows tr.total');
    await total.waitFor();
    assert.match(await total.textContent(), /^SocietyAll sessions5/);
    assert.equal(await page.locator('#intake-rows tr.subtotal').count(), 2);
    await page.fill('#intake-date', '2001-01-01');
    await page.click('#intake-form button[type=submit]');
    await page.locator('#intake-rows td.empty', { hasText: 'No intake was shipped for 2001-01-01.' }).waitFor();
  });

  it('finds a farmer of both centres as one account, the name kept as text', async () => {
    const { page } = browser;
    await page.click('#nav a[href="#farmer"]');
    await page.fill('#farmer-no', 'f1');
    await page.press('#farmer-no', 'Enter');
    await page.locator('#farmer-account').waitFor();
    assert.equal(await page.locator('#farmer-centres tr').count(), 2);
    assert.equal(await page.locator('#farmer-centres tr').first().locator('td').nth(1).textContent(), HOSTILE);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#farmer-weighins tr').count(), 3);
    assert.equal(await page.locator('#farmer-advances tr').count(), 2);
    await shot(page, '61-head-office-farmer');
    await page.fill('#farmer-no', 'F404');
    await page.press('#farmer-no', 'Enter');
    await page.locator('#farmer-form .msg', { hasText: 'No centre has shipped a farmer with that number.' }).waitFor();
    assert.ok(await page.locator('#farmer-account').isHidden());
  });

  it("lists a centre's payroll from the payroll by centre", async () => {
    const { page } = browser;
    await page.click('#nav a[href="#payroll"]');
    await page.locator('#payroll-centres button', { hasText: 'NDUMBERI' }).click();
    await page.locator('#payroll-farmers-title', { hasText: 'Farmers of NDUMBERI' }).waitFor();
    assert.equal(await page.locator('#payroll-farmers tr').count(), 2);
    assert.match(await page.locator('#payroll-one-account').textContent(), /^2 farmer numbers are registered at more than one centre/);
  });

  it('fits a phone', async () => {
    const phone = await openBrowser({ viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true });
    try {
      await phone.page.goto(headOffice.url + '#society');
      await phone.page.locator('#society-centres tr').first().waitFor();
      const overflow = await phone.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, 'the page is ' + overflow + ' px wider than the phone');
      await shot(phone.page, '62-phone-head-office');
      assert.deepEqual(phone.problems, []);
    } finally {
      await closeBrowser(phone);
    }
  });

  it('asks another computer for the access key before it shows anything', async t => {
    const address = lanAddress();
    if (!address) return t.skip('this machine has no network address but loopback');
    const other = await openBrowser({ viewport: { width: 1366, height: 800 } });
    try {
      const { page } = other;
      await page.goto(headOffice.url.replace('127.0.0.1', address));
      await page.locator('#signin').waitFor();
      await page.fill('#signin-key', 'not-the-key-at-all');
      await page.press('#signin-key', 'Enter');
      await page.locator('#signin-form .msg', { hasText: "That is not the head office's access key." }).waitFor();
      await page.fill('#signin-key', KEY);
      await page.press('#signin-key', 'Enter');
      await page.locator('#signin').waitFor({ state: 'hidden' });
      await page.locator('#society-centres tr', { hasText: 'NDUMBERI' }).waitFor();
      assert.ok(await page.locator('#sign-out').isVisible());
      await shot(page, '63-head-office-signed-in');
    } finally {
      await closeBrowser(other);
    }
  });
});
