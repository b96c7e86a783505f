// End-to-end tests of the clerk's page: Debian's Chromium, driven by playwright-core, against the
// real server started headless in a fresh folder. The clerk's day runs in order at desktop width
// (register, weigh in, advance, pay out, paybill, route and bonus, reports, settings), then once
// at phone width; then staff access: the administrator turns it on, a cashier and a manager sign
// in, the workstation locks; then backups: settings, a run, restores and the remote cloud copies.
// Screenshots of the main screens are kept in the artifacts folder.
//
// usage: node ui_e2e.test.mjs <zarvo-coop executable> <ui folder> <artifacts folder> <payments-standin executable>
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { closeBrowser, openBrowser, startServer as startServerIn, stopServer } from './harness.mjs';

const [exePath, uiDir, artifactsDir, paymentsStandinPath] = process.argv.slice(2);
if (!exePath || !uiDir || !artifactsDir || !paymentsStandinPath) {
  console.error('usage: node ui_e2e.test.mjs <zarvo-coop executable> <ui folder> <artifacts folder> <payments-standin executable>');
  process.exit(2);
}
const A4_POINTS = [595.28, 841.89];
const MM_POINTS = 72 / 25.4;
const startServer = () => startServerIn(exePath, uiDir);

// Desktop screens are kept whole; a phone screen as the clerk sees it (the nav bar sticks to the top).
const shot = (page, name, fullPage = true) => page.screenshot({ path: join(artifactsDir, name + '.png'), fullPage });

// The page size of a PDF printed from a document's own HTML with its own @page rule.
async function printedPageSize(context, html) {
  const page = await context.newPage();
  try {
    await page.setContent(html);
    const pdf = (await page.pdf({ preferCSSPageSize: true })).toString('latin1');
    const m = /\/MediaBox\s*\[\s*0 0 ([\d.]+) ([\d.]+)\s*\]/.exec(pdf);
    assert.ok(m, 'the PDF has a page size');
    return [Number(m[1]), Number(m[2])];
  } finally {
    await page.close();
  }
}

const frameHtml = frame => frame.evaluate(f => '<!DOCTYPE html>' + f.contentDocument.documentElement.outerHTML);
const alertOf = form => form.locator('.msg[role=alert]');
const today = (daysAgo = 0) => {
  const d = new Date();
  d.setDate(d.getDate() - daysAgo);
  return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
};

async function pickFarmer(page, pickerId, typed, farmerNo) {
  const input = page.locator('#' + pickerId);
  await input.fill(typed);
  await page.locator('#' + pickerId + '-list li', { hasText: farmerNo }).first().click();
  await assertText(input.locator('xpath=ancestor::div[contains(@class,"picker")]').locator('.picker-chosen'), farmerNo);
}

// The value beside a label in a list of figures.
const figure = (dl, label) => dl.locator('dt', { hasText: label }).locator('xpath=following-sibling::dd[1]').textContent();

async function assertText(locator, expected) {
  await locator.filter({ hasText: expected }).first().waitFor();
}

// An address on this machine where nothing listens: the vendor's service out of reach.
async function unreachableAddress() {
  const closed = createServer();
  await new Promise(resolve => closed.listen(0, '127.0.0.1', resolve));
  const address = 'http://127.0.0.1:' + closed.address().port;
  await new Promise(resolve => closed.close(resolve));
  return address;
}

// Waits up to 5 s for check() to hold.
async function until(check, what) {
  for (let i = 0; i < 100 && !check(); i++) await new Promise(resolve => setTimeout(resolve, 50));
  assert.ok(check(), what);
}

// ------------------------------------------------------------------ the clerk's day, desktop

let server;
let desk;

before(async () => {
  await mkdir(artifactsDir, { recursive: true });
  server = await startServer();
  desk = await openBrowser({ viewport: { width: 1366, height: 768 } });
});

after(async () => {
  await closeBrowser(desk);
  await stopServer(server);
});

describe('clerk page at 1366x768', () => {
  it('opens on the dashboard of an empty ledger with the icon font', async () => {
    const { page } = desk;
    const font = page.waitForResponse(r => r.url().endsWith('/fonts/fontawesome.ttf'));
    await page.goto(server.url);
    await page.locator('html[data-ready="1"]').waitFor();
    assert.equal((await font).status(), 200);
    assert.ok(await page.evaluate(async () => { await document.fonts.ready; return document.fonts.check('900 16px "ZC Icons"'); }),
      'the icon font is loaded');
    assert.equal(await page.locator('#health-pct').textContent(), '20%');
    assert.equal(await page.locator('#health-status').textContent(), 'Ready for Farmers');
    assert.equal(await page.locator('.milestone').count(), 5);
    assert.equal(await page.locator('.milestone.on').count(), 1);
    assert.equal(await page.locator('.milestone.on .m-icon .fa').getAttribute('class'), 'fa fa-shield-halved');
    await assertText(page.locator('.kpi'), 'Raw Milk accepted');
    await assertText(page.locator('.kpi .k-value'), '0.00 L');
    await shot(page, '01-dashboard-empty');
  });

  it('registers farmers, escapes what they are called, and explains a refusal', async () => {
    const { page } = desk;
    await page.click('#nav a[href="#farmers"]');
    const form = page.locator('#farmer-form');
    await page.fill('#farmer-no', 'f-0104');
    await page.fill('#farmer-phone', '0712 345 678');
    await page.locator('#farmer-form [type=submit]').click();
    await assertText(alertOf(form), 'Farmer full name is required.');
    assert.equal(await page.inputValue('#farmer-no'), 'f-0104', 'what was typed stays');

    await page.fill('#farmer-name', 'Jane Wanjiku');
    await page.fill('#farmer-route', 'Route A');
    await page.fill('#farmer-shares', '1000');
    await page.locator('#farmer-form [type=submit]').click();
    await assertText(alertOf(form), 'Registered F0104 — Jane Wanjiku.');
    await assertText(page.locator('#farmer-rows tr'), '+254712345678');
    assert.equal(await page.inputValue('#farmer-name'), '', 'the form is ready for the next farmer');
    assert.ok(await page.locator('#farmer-no').evaluate(e => e === document.activeElement), 'the number has the focus');

    const hostile = '<img src=x onerror="window.__pwned=1">Otieno & "Sons"';
    await page.click('#farmer-new');
    await page.fill('#farmer-no', 'F0200');
    await page.fill('#farmer-name', hostile);
    await page.fill('#farmer-route', 'Route B');
    await page.locator('#farmer-form [type=submit]').click();
    await assertText(alertOf(form), 'Registered F0200');
    assert.equal(await page.locator('#farmer-rows tr[data-id] td:nth-child(2)').nth(1).textContent(), hostile);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    await shot(page, '02-farmers');
  });

  it('refuses a farmer number already registered and opens that farmer instead', async () => {
    const { page } = desk;
    const form = page.locator('#farmer-form');
    await page.fill('#farmer-no', 'f 0104');  // the same number to the ledger
    await page.fill('#farmer-name', 'Somebody Else');
    await assertText(page.locator('#farmer-exists'), 'F0104 is already registered (Jane Wanjiku).');
    await page.click('#farmer-submit');
    await assertText(alertOf(form), 'Farmer number F0104 is taken');
    assert.equal((await (await fetch(server.url + 'api/state')).json()).farmers[0].fullName, 'Jane Wanjiku');
    await shot(page, '02-farmer-number-taken');

    await page.click('#farmer-open');
    await assertText(page.locator('#farmer-form-title'), 'Farmer F0104');
    await assertText(page.locator('#farmer-figures'), 'KES 1,000.00');
    assert.equal(await page.inputValue('#farmer-name'), 'Jane Wanjiku');
    assert.ok(await page.locator('#farmer-name').evaluate(e => e.readOnly), 'nothing changes before Edit');
    assert.ok(await page.locator('#farmer-submit').isHidden());
    await page.click('#farmer-edit');
    await page.fill('#farmer-bank', 'Equity 0123456');
    await page.click('#farmer-submit');
    await assertText(alertOf(form), 'Saved changes to F0104 — Jane Wanjiku.');
    assert.ok(await page.locator('#farmer-name').evaluate(e => e.readOnly), 'saved: read-only again');
    await page.click('#farmer-new');
    assert.equal(await page.inputValue('#farmer-no'), '');
  });

  it('finds farmers whatever the case, accents and punctuation typed', async () => {
    const { page } = desk;
    // registered elsewhere, then picked up by the page's refresh
    await fetch(server.url + 'api/farmer', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ farmerNo: 'F0300', fullName: "Wanjirũ Ng'ang'a", phone: '0733 000 111' }) });
    await page.click('#refresh');
    for (const typed of ['wanjiru', 'ngang', 'NGANG\'A', 'Wanjirũ Ng’ang’a']) {
      await page.fill('#farmer-search', typed);
      await page.locator('#farmer-count', { hasText: '1 of 3 farmers match' }).waitFor();
      await assertText(page.locator('#farmer-rows tr'), 'F0300');
    }
    await page.fill('#farmer-search', 'wanjiku');
    await assertText(page.locator('#farmer-rows tr'), 'F0104');
    await page.fill('#farmer-search', '');
    await page.click('#nav a[href="#advances"]');
    await pickFarmer(page, 'advance-farmer', 'nganga', 'F0300');
    await page.locator('#advance-farmer').fill('');
  });

  it('posts a weigh-in with the keyboard alone and shows its ticket', async () => {
    const { page, context } = desk;
    await page.goto(server.url + '#weigh');
    const farmer = page.locator('#weigh-farmer');
    await farmer.waitFor();
    assert.ok(await farmer.evaluate(e => e === document.activeElement), 'the farmer field has the focus');
    await page.keyboard.type('F0104');
    await assertText(page.locator('#weigh-picker .picker-chosen'), 'Jane Wanjiku');
    await page.keyboard.press('Enter');              // picks the highlighted farmer
    await page.keyboard.press('Tab');                // session
    await page.keyboard.press('Tab');                // grade
    await page.keyboard.press('Tab');
    await page.keyboard.type('28.5');                // quality reading
    await page.keyboard.press('Tab');
    await page.keyboard.type('25.4');                // gross
    await page.keyboard.press('Tab');
    await page.keyboard.type('2.2');                 // tare
    await assertText(page.locator('#weigh-preview dd.total'), 'KES 1,090.40');
    await page.keyboard.press('Enter');

    const doc = page.locator('#weigh-doc');
    await assertText(doc.locator('h3'), 'Ticket WGH-');
    assert.ok(await page.locator('#weigh-doc [data-print]').evaluate(e => e === document.activeElement), 'print has the focus');
    const thermal = doc.locator('iframe.thermal');
    const pre = thermal.contentFrame().locator('pre');
    await assertText(pre, 'NET CREDITED:');
    const text = await pre.textContent();
    assert.match(text, /NET CREDITED:\s+KES 1,090\.40/);
    assert.match(text, /Test Reading:\s+28\.5/);
    for (const line of text.split('\n')) assert.ok(line.length <= 42, 'a thermal line fits 42 columns: ' + line);
    await shot(page, '03-weigh-in-ticket');

    // The ticket prints on an 80 mm roll in a monospace font, all 42 columns visible.
    const ticketHtml = await frameHtml(thermal);
    const [width] = await printedPageSize(context, ticketHtml);
    assert.ok(Math.abs(width - 80 * MM_POINTS) < 1, 'the ticket page is 80 mm wide, got ' + width + 'pt');
    const probe = await context.newPage();
    await probe.setContent(ticketHtml);
    await probe.emulateMedia({ media: 'print' });
    const fit = await probe.locator('pre').evaluate(p => ({
      width: p.getBoundingClientRect().width, scroll: p.scrollWidth, client: p.clientWidth,
      font: getComputedStyle(p).fontFamily, columns: Math.max(...p.textContent.split('\n').map(l => l.length)),
    }));
    await probe.close();
    assert.ok(fit.width <= 80 * 96 / 25.4, 'the 42 columns fit 80 mm, got ' + fit.width + 'px');
    assert.equal(fit.scroll, fit.client, 'no column is cut off');
    assert.match(fit.font, /monospace/);
    assert.equal(fit.columns, 42);

    // The certificate is A4.
    await doc.getByRole('button', { name: 'Certificate (A4)' }).click();
    const cert = doc.locator('iframe:not(.thermal)');
    await assertText(cert.contentFrame().locator('.jr-badge'), 'PRODUCE WEIGH-IN CERTIFICATE');
    const [w, h] = await printedPageSize(context, await frameHtml(cert));
    assert.ok(Math.abs(w - A4_POINTS[0]) < 2 && Math.abs(h - A4_POINTS[1]) < 2, 'the certificate is A4, got ' + w + 'x' + h);
    await shot(page, '04-weigh-in-certificate');

    await assertText(page.locator('#weigh-rows tr'), 'Jane Wanjiku');
  });

  it('keeps a refused weigh-in as typed', async () => {
    const { page } = desk;
    await pickFarmer(page, 'weigh-farmer', 'F0200', 'F0200');
    await page.fill('#weigh-gross', '2');
    await page.fill('#weigh-tare', '2');
    await page.click('#weigh-submit');
    await assertText(alertOf(page.locator('#weigh-form')), 'Gross scale weight must exceed the container tare weight.');
    assert.equal(await page.inputValue('#weigh-gross'), '2');
    await assertText(page.locator('#weigh-picker .picker-chosen'), 'F0200');
    await page.fill('#weigh-gross', '');
    await page.fill('#weigh-tare', '');
    await page.locator('#weigh-farmer').fill('');
  });

  it('prices as the ledger does, asks about unusual values and starts each weigh-in afresh', async () => {
    const { page } = desk;
    const total = page.locator('#weigh-preview dd.total');
    await pickFarmer(page, 'weigh-farmer', 'F0200', 'F0200');
    await page.fill('#weigh-gross', '250');
    await page.fill('#weigh-tare', '0');
    await page.selectOption('#weigh-grade', 'REJECTED');
    await assertText(total, 'KES 0.00');
    await assertText(page.locator('#weigh-preview'), 'None: rejected');
    await page.selectOption('#weigh-grade', 'GRADE_B');
    await assertText(total, 'KES 9,875.00');  // 250 L at 85% of 50.00, less 3.00 a litre
    assert.equal(await figure(page.locator('#weigh-preview'), 'Less tare'), '0.00 L');
    await page.click('#weigh-more summary');
    await page.fill('#weigh-date', today(1));
    const tickets = await page.locator('#weigh-rows tr').count();

    await page.click('#weigh-submit');
    const ask = page.locator('#ask');
    await assertText(ask, 'more than the largest usual delivery (200.00 L)');
    await assertText(ask, 'The delivery date is ' + today(1) + ', not today (' + today() + ').');
    await shot(page, '03-weigh-in-ask');
    await page.click('#ask-no');
    assert.ok(await ask.isHidden());
    assert.equal(await page.inputValue('#weigh-gross'), '250', 'going back keeps what was typed');

    await page.fill('#weigh-gross', '10.5');
    await page.fill('#weigh-tare', '0.5');
    await page.click('#weigh-submit');
    assert.equal(await ask.locator('li').count(), 1, 'only the date is asked about');
    await page.click('#ask-yes');
    await assertText(page.locator('#weigh-doc h3'), 'Ticket WGH-');
    await page.locator('#weigh-rows tr').nth(tickets).waitFor();
    const latest = page.locator('#weigh-rows tr').first();
    await assertText(latest, 'Grade B');
    assert.doesNotMatch(await latest.innerText(), /GRADE_B/);

    await page.click('#weigh-next');
    assert.ok(await page.locator('#weigh-doc').isHidden(), 'the last ticket is gone');
    assert.ok(await alertOf(page.locator('#weigh-form')).isHidden(), 'so is "Posted"');
    assert.equal(await page.inputValue('#weigh-grade'), 'GRADE_A');
    assert.equal(await page.inputValue('#weigh-date'), today());
    assert.equal(await page.inputValue('#weigh-session'), new Date().getHours() < 12 ? 'Morning AM' : 'Evening PM');
    for (const id of ['#weigh-farmer', '#weigh-gross', '#weigh-tare', '#weigh-metric'])
      assert.equal(await page.inputValue(id), '', id);
    assert.ok(await page.locator('#weigh-farmer').evaluate(e => e === document.activeElement));
  });

  it('shows the advance cap and the refusal of an advance over it', async () => {
    const { page } = desk;
    await page.click('#nav a[href="#advances"]');
    const input = page.locator('#advance-farmer');
    await input.fill('wanjiku');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await assertText(page.locator('#advance-picker .picker-chosen'), 'F0104');
    // 75% of KES 1,090.40 accrued, nothing open yet
    await assertText(page.locator('#advance-cap dd.total'), 'KES 817.80');
    await page.fill('#advance-items', '2x Dairy Meal 50Kg');
    await page.fill('#advance-amount', '5000');
    await assertText(page.locator('#advance-warn'), 'the ledger will refuse it');
    await page.click('#advance-submit');
    const refusal = 'ADVANCE-LIMIT SHIELD: Requested KES 5,000.00 exceeds the 75% accrued produce cap ' +
      '(Accrued: KES 1,090.40, Max Cap: KES 817.80, Already Open: KES 0.00, Available: KES 817.80).';
    await assertText(alertOf(page.locator('#advance-form')), refusal);
    assert.equal(await page.inputValue('#advance-amount'), '5000');
    assert.equal(await page.inputValue('#advance-items'), '2x Dairy Meal 50Kg');
    await shot(page, '05-advance-refused');

    await page.fill('#advance-amount', '500');
    await page.click('#advance-submit');
    await assertText(page.locator('#advance-doc h3'), 'Voucher ADV-');
    await assertText(page.locator('#advance-cap dd.total'), 'KES 317.80');
    await shot(page, '06-advance-voucher');
  });

  it('pays a farmer out after showing the check-off', async () => {
    const { page } = desk;
    await page.click('#nav a[href="#payouts"]');
    await pickFarmer(page, 'payout-farmer', '0712345678', 'F0104');
    await page.fill('#payout-retain', '90.40');
    const breakdown = page.locator('#payout-breakdown');
    const form = page.locator('#payout-form');
    await assertText(breakdown, 'KES 1,090.40');
    assert.equal(await figure(breakdown, 'Less open advances checked off'), 'KES 500.00');
    await assertText(breakdown.locator('dd.total'), 'KES 500.00');

    // What the ledger would refuse is said at the review, with no Confirm to press.
    await page.click('#payout-review');
    await assertText(alertOf(form), 'Payment reference code (M-Pesa B2C / Bank / FOSA Ref) is required.');
    assert.ok(await page.locator('#payout-confirm').isHidden());
    await page.fill('#payout-ref', 'qx12345');
    await page.fill('#payout-retain', '5000');
    await page.click('#payout-review');
    await assertText(alertOf(form), 'The share capital kept must be less than the earnings left after the check-off (KES 590.40).');
    assert.ok(await page.locator('#payout-confirm').isHidden());
    await page.fill('#payout-retain', '90.40');

    await page.click('#payout-review');
    await assertText(page.locator('#payout-confirm'), 'Pay KES 500.00 to F0104');
    await shot(page, '07-payout-confirm');
    await page.click('#payout-confirm-btn');
    await assertText(page.locator('#payout-doc h3'), 'Voucher PAY-');
    await assertText(page.locator('#payout-rows tr'), 'QX12345');
    await assertText(page.locator('#payout-breakdown dd'), 'KES 0.00');
    await shot(page, '08-payout-voucher');

    await page.fill('#payout-ref', 'QX99999');
    await page.click('#payout-review');
    await assertText(alertOf(form), 'This farmer has no unpaid earnings: there is nothing to pay out.');
    assert.ok(await page.locator('#payout-confirm').isHidden());
    await page.fill('#payout-ref', '');
  });

  it('imports a paybill statement and assigns the open receipt', async () => {
    const { page } = desk;
    await page.click('#nav a[href="#paybill"]');
    const csv = 'ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\n' +
      'QAB1001,2026-03-01 10:00,0712345678,JANE WANJIKU,F0104-ADV,"1,500.00"\n' +
      'QAB1002,2026-03-01 11:00,0722000111,JOHN DOE,ZZ999,750\n';
    const file = { name: 'statement.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) };
    await page.setInputFiles('#paybill-file', file);
    await page.click('#paybill-submit');
    const result = page.locator('#paybill-result');
    await result.waitFor();
    assert.deepEqual(await result.locator('dd').allTextContents(), ['1', '1', '0']);
    await assertText(page.locator('#receipt-rows tr'), 'QAB1002');
    await page.locator('#receipt-count', { hasText: /^1$/ }).waitFor();

    await page.locator('#receipt-rows tr', { hasText: 'QAB1002' }).getByRole('button', { name: 'Assign…' }).click();
    await pickFarmer(page, 'assign-farmer', 'F0200', 'F0200');
    await shot(page, '09-paybill-assign');
    await page.click('#assign-submit');
    await assertText(page.locator('#assign-done'), 'Assigned: QAB1002 -> F0200 (+KES 750.00 Share Capital)');
    await page.locator('#receipt-count', { hasText: /^0$/ }).waitFor();
    await assertText(page.locator('#receipt-rows td.empty'), 'No open receipts');

    await page.setInputFiles('#paybill-file', file);
    await page.click('#paybill-submit');
    await page.locator('#paybill-result dd', { hasText: '2' }).waitFor();
    assert.deepEqual(await result.locator('dd').allTextContents(), ['0', '0', '2']);

    await page.click('#template-submit');
    await assertText(alertOf(page.locator('#template-form')), 'zarvocoop_paybill_template.csv');
    const download = page.waitForEvent('download');
    await page.locator('#template-download a', { hasText: 'zarvocoop_paybill_template.csv' }).click();
    const template = await download;
    assert.equal(template.suggestedFilename(), 'zarvocoop_paybill_template.csv');
    assert.equal(await readFile(await template.path(), 'utf8'),
      await readFile(join(server.dir, 'exports', 'zarvocoop_paybill_template.csv'), 'utf8'));
    await shot(page, '10-paybill');
  });

  it('reconciles a route and declares a bonus', async () => {
    const { page } = desk;
    await page.click('#nav a[href="#routes"]');
    await page.fill('#intake-route', 'route a');
    await page.fill('#intake-transporter', 'Lorry KBX 123');
    await page.fill('#intake-received', '23');
    await page.fill('#intake-rate', '2');
    await page.click('#intake-submit');
    await assertText(page.locator('#intake-result'), '23.20 L');
    await assertText(page.locator('#intake-result'), 'Balanced');

    await page.fill('#bonus-rate', '2');
    await page.click('#bonus-submit');
    await assertText(alertOf(page.locator('#bonus-form')), 'Please enter the Seasonal Bonus Period Label');
    await page.fill('#bonus-period', '2026 Second Payment');
    await page.click('#bonus-submit');
    await assertText(page.locator('#bonus-result dd.total'), 'KES 66.40');
    await assertText(page.locator('#bonus-doc iframe').contentFrame().locator('body'), 'TOTAL BONUS POOL: KES 66.40');
    await shot(page, '11-routes-bonus');

    await page.fill('#bonus-period', ' 2026 second payment');
    await page.click('#bonus-submit');
    await assertText(page.locator('#ask'), 'A bonus for "2026 Second Payment" was already declared on ' + today());
    await page.click('#ask-no');
    assert.equal(await page.locator('#bonus-rows tr').count(), 1, 'declared once');
  });

  it('previews and exports the reports', async () => {
    const { page } = desk;
    await page.click('#nav a[href="#reports"]');
    await assertText(page.locator('#report-doc iframe').contentFrame().locator('.jr-badge'), 'OFFICIAL CO-OP REPORT');
    await page.selectOption('#report-kind', 'payroll');
    await page.click('#report-preview');
    await assertText(page.locator('#report-doc iframe').contentFrame().locator('table'), 'Jane Wanjiku');
    await page.click('#report-export');
    await assertText(page.locator('#export-result'), 'written to ' + server.dir + '/exports/');
    const files = (await readdir(join(server.dir, 'exports'))).sort();
    for (const name of ['1_daily_intake_signoff.html', '2_farmer_payout_schedule.html', '3_input_advances_register.html',
      '4_farmer_statement.html', '5_seasonal_farmer_bonus_schedule.html', 'coop_weigh_ins_audit.csv'])
      assert.ok(files.includes(name), name + ' was exported');
    const audit = await readFile(join(server.dir, 'exports', 'coop_weigh_ins_audit.csv'), 'utf8');
    assert.match(audit, /"Jane Wanjiku"/);
    assert.equal(await page.locator('#export-downloads a').count(), 6);
    const download = page.waitForEvent('download');
    await page.locator('#export-downloads a', { hasText: 'coop_weigh_ins_audit.csv' }).click();
    assert.equal(await readFile(await (await download).path(), 'utf8'), audit);

    await page.selectOption('#report-kind', 'summary');
    await page.fill('#report-date', today());
    await page.click('#report-preview');
    await assertText(page.locator('#report-doc iframe').contentFrame().locator('.jr-tot'), today() + ' • All sessions');
    await shot(page, '12-reports');
  });

  it('shows a farmer account from registration to today', async () => {
    const { page } = desk;
    await page.click('#nav a[href="#farmers"]');
    await page.locator('#farmer-rows tr', { hasText: 'F0104' }).click();
    await assertText(page.locator('#account-picker .picker-chosen'), 'F0104');
    await page.click('#account-show');
    await assertText(page.locator('#account-rows tr'), 'Check-off');
    await assertText(page.locator('#account-rows tr'), 'Paybill receipt');
    await assertText(page.locator('#account-balances dt'), 'Closing ' + today());
    await assertText(page.locator('#account-doc iframe').contentFrame().locator('.jr-tbl'), 'Closing balances on ' + today());
    await shot(page, '12b-farmer-account');
  });

  it('applies a preset and refuses bad settings without losing them', async () => {
    const { page } = desk;
    await page.click('#nav a[href="#settings"]');
    await page.click('#presets [data-preset="coffee_factory"]');
    await page.click('#preset-apply');
    await assertText(alertOf(page.locator('#preset-form')), 'Coffee factory preset applied.');
    assert.equal(await page.inputValue('#settings-form [name=produceName]'), 'Red Cherry');

    await page.fill('#settings-form [name=coopName]', 'Kahawa Farmers FCS');
    await page.fill('#settings-form [name=baseRatePerUnitKES]', '0');
    await page.click('#settings-submit');
    await assertText(alertOf(page.locator('#settings-form')), 'Base buying rate per unit must be greater than zero.');
    assert.equal(await page.inputValue('#settings-form [name=coopName]'), 'Kahawa Farmers FCS');
    await page.fill('#settings-form [name=baseRatePerUnitKES]', '88');
    await page.fill('#settings-form [name=levyPerUnitKES]', '88');
    await page.click('#settings-submit');
    await assertText(page.locator('#ask'), 'The levy, KES 88.00 per Kg, is at or above the buying rate of KES 88.00');
    await page.click('#ask-no');
    assert.ok(await alertOf(page.locator('#settings-form')).isHidden(), 'nothing was saved');
    await page.fill('#settings-form [name=levyPerUnitKES]', '5');
    assert.equal(await page.inputValue('#settings-max-gross'), '500', "the coffee preset's largest usual delivery");
    await page.fill('#settings-max-gross', '40');
    await page.click('#settings-submit');
    await assertText(alertOf(page.locator('#settings-form')), 'Settings saved.');
    await assertText(page.locator('header h1'), 'Kahawa Farmers FCS');
    await shot(page, '13-settings');

    await page.click('#nav a[href="#weigh"]');
    await assertText(page.locator('#h-weigh'), 'Red Cherry');
    await assertText(page.locator('#weigh-form label', { hasText: 'Gross weight' }), '(Kg)');
    await pickFarmer(page, 'weigh-farmer', 'F0104', 'F0104');
    await page.fill('#weigh-gross', '41');
    await page.click('#weigh-submit');
    await assertText(page.locator('#ask'), 'more than the largest usual delivery (40.00 Kg)');
    await page.click('#ask-no');
    await page.locator('#weigh-farmer').fill('');
    await page.fill('#weigh-gross', '');
  });

  it('turns SMS receipts on and shows a receipt waiting on the ticket, with a resend', async () => {
    const { page, problems } = desk;
    await page.click('#nav a[href="#settings"]');
    await page.check('#settings-sms-receipts');
    await page.click('#settings-submit');
    await assertText(alertOf(page.locator('#settings-form')), 'Settings saved.');
    await page.click('#nav a[href="#weigh"]');
    await pickFarmer(page, 'weigh-farmer', 'F0104', 'F0104');
    await page.fill('#weigh-gross', '12');
    await page.click('#weigh-submit');
    // This build has no SMS provider to send through: the receipt waits in the ledger.
    await assertText(page.locator('#weigh-sms'), 'SMS receipt: waiting to be sent');
    await page.click('#weigh-sms-resend');
    await assertText(page.locator('#weigh-sms'), 'SMS receipt: waiting to be sent');
    await page.click('#weigh-next');
    await page.click('#nav a[href="#settings"]');
    assert.ok(await page.isChecked('#settings-sms-receipts'), 'the switch shows the stored setting');
    await page.uncheck('#settings-sms-receipts');
    await page.click('#settings-submit');
    await assertText(alertOf(page.locator('#settings-form')), 'Settings saved.');
    assert.deepEqual(problems, []);
  });

  it('shows a busy, healthy dashboard', async () => {
    const { page, problems } = desk;
    await page.click('#nav a[href="#dashboard"]');
    await page.locator('#health-pct', { hasText: '100%' }).waitFor();
    assert.equal(await page.locator('#health-status').textContent(), 'Buying Center Active');
    assert.equal(await page.locator('.milestone.on').count(), 5);
    await assertText(page.locator('.kpi', { hasText: 'Paid out to farmers' }), 'KES 500.00');
    await assertText(page.locator('#day-summary-rows tr'), 'Whole day');
    await shot(page, '14-dashboard');
    assert.deepEqual(problems, []);
  });
});

// ------------------------------------------------------------------ a phone on the LAN

describe('clerk page at phone width', () => {
  let phone;
  before(async () => {
    phone = await openBrowser({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  });
  after(() => closeBrowser(phone));

  it('fits the screen and posts a weigh-in by touch', async () => {
    const { page, problems } = phone;
    await page.goto(server.url);
    await page.locator('html[data-ready="1"]').waitFor();
    const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(await overflow() <= 0, 'the dashboard is no wider than the phone');
    await shot(page, '21-phone-dashboard', false);

    await page.locator('#nav a[href="#weigh"]').tap();
    await page.locator('#weigh-farmer').fill('otieno');
    await page.locator('#weigh-farmer-list li', { hasText: 'F0200' }).tap();
    await page.fill('#weigh-gross', '12.5');
    await page.fill('#weigh-tare', '0.5');
    await page.locator('#weigh-submit').tap();
    await assertText(page.locator('#weigh-doc h3'), 'Ticket WGH-');
    assert.ok(await overflow() <= 0, 'the weigh-in screen is no wider than the phone');
    await shot(page, '22-phone-weigh-in', false);
    // The latest weigh-ins show farmer, net and credited without sideways scrolling.
    for (const list of ['#weigh-rows', '#dash-weighins']) {
      if (list === '#dash-weighins') await page.locator('#nav a[href="#dashboard"]').tap();
      const wrap = page.locator(list).locator('xpath=ancestor::div[contains(@class,"table-wrap")]');
      await page.locator(list + ' tr').first().waitFor();
      const fit = await wrap.evaluate(w => ({ scroll: w.scrollWidth, client: w.clientWidth }));
      assert.ok(fit.scroll <= fit.client, list + ' scrolls sideways: ' + JSON.stringify(fit));
      for (const column of ['Farmer', 'Net', 'Credited'])
        assert.ok(await wrap.locator('th', { hasText: new RegExp('^' + column + '$') }).isVisible(), list + ' ' + column);
      await wrap.scrollIntoViewIfNeeded();
      await shot(page, '22-phone-list-' + list.slice(1), false);
    }

    await page.locator('#nav a[href="#farmers"]').tap();
    await page.locator('#farmer-rows tr[data-id]').first().waitFor();
    assert.ok(await overflow() <= 0, 'the register is no wider than the phone');
    await shot(page, '23-phone-farmers', false);
    assert.equal(await page.locator('#weigh-date').inputValue(), today());
    assert.deepEqual(problems, []);
  });

  it('lets the keyboard reach every region that scrolls, and shows no image without a source', async () => {
    const { page } = phone;
    for (const name of ['dashboard', 'farmers', 'weigh', 'advances', 'payouts', 'paybill', 'routes', 'settings', 'support']) {
      await page.goto(server.url + '#' + name);
      await page.locator('#screen-' + name + ':not([hidden])').waitFor();
      const unreachable = await page.evaluate(() => Array.from(document.querySelectorAll('main *')).filter(e => {
        const style = getComputedStyle(e);
        const scrolls = (/auto|scroll/.test(style.overflowX) && e.scrollWidth > e.clientWidth) ||
          (/auto|scroll/.test(style.overflowY) && e.scrollHeight > e.clientHeight);
        return scrolls && e.offsetParent && !(e.tabIndex >= 0 && e.getAttribute('aria-label'));
      }).map(e => e.outerHTML.slice(0, 80)));
      assert.deepEqual(unreachable, [], name + ': a scrolling region the keyboard cannot reach');
      assert.equal(await page.locator('img:not([src]), img[src=""]').count(), 0, name + ': an image without a source');
    }
  });
});

// ------------------------------------------------------------------ the page's refresh, at random

// After a seeded run of random commands (from the page, and from a second clerk whose postings
// the page picks up with its Refresh button), the ledger the page holds and the figures it shows
// equal a fresh full load.
describe('clerk page after random commands', () => {
  const seed = Number(process.env.ZARVO_E2E_SEED) || 20261215;
  let clerk;
  before(async () => { clerk = await openBrowser({ viewport: { width: 1366, height: 768 } }); });
  after(() => closeBrowser(clerk));

  // mulberry32: a small seeded generator, so a failing run can be repeated with its seed.
  function random(seedValue) {
    let a = seedValue >>> 0;
    return () => {
      a = (a + 0x6D2B79F5) >>> 0;
      let t = Math.imul(a ^ (a >>> 15), 1 | a);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  it('shows what a fresh load shows (seed ' + seed + ')', async () => {
    const { page, problems } = clerk;
    const rnd = random(seed);
    const pick = list => list[Math.floor(rnd() * list.length)];
    const money = (lo, hi) => (lo + Math.floor(rnd() * (hi - lo) * 100) / 100).toFixed(2);
    const post = (path, body) => fetch(server.url + path.slice(1), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    const ledger = async () => (await fetch(server.url + 'api/state')).json();
    const names = ['Achieng Odhiambo', 'Kamau Njoroge', 'Wanjirũ Mwangi', 'Kiprono Cheruiyot', 'Nafula Wekesa', 'Mutua Musyoka'];
    let nextNo = 300, nextReceipt = 1;

    for (const no of ['R100', 'R200']) await post('/api/farmer', { farmerNo: no, fullName: pick(names) });
    await page.goto(server.url);
    await page.locator('html[data-ready="1"]').waitFor();
    // Waits until the page holds a new ledger (every refresh replaces it) and no form is busy.
    const settled = async (action, refreshes = true) => {
      await page.evaluate(() => { window.__held = window.zcLedger; });
      await action();
      if (refreshes) await page.waitForFunction(() => window.zcLedger !== window.__held);
      await page.waitForFunction(() => !document.querySelector('form[data-busy]'));
    };
    const screen = async name => {
      await page.click('#nav a[href="#' + name + '"]');
      await page.locator('#screen-' + name + ':not([hidden])').waitFor();
    };
    const farmerNos = async () => (await ledger()).farmers.map(f => f.farmerNo);

    const commands = {
      async register() {
        await screen('farmers');
        await page.click('#farmer-new');
        const existing = rnd() < 0.3 ? pick(await farmerNos()) : null;
        await page.fill('#farmer-no', existing || 'R' + nextNo++);
        if (existing) {
          await page.click('#farmer-open');
          await page.click('#farmer-edit');
        }
        await page.fill('#farmer-name', pick(names));
        await page.fill('#farmer-phone', '07' + String(10000000 + Math.floor(rnd() * 89999999)));
        await page.fill('#farmer-route', pick(['Route A', 'Route B', 'Hill Route']));
        await settled(() => page.click('#farmer-submit'));
      },
      async weighIn() {
        await screen('weigh');
        await pickFarmer(page, 'weigh-farmer', pick(await farmerNos()), '');
        await page.fill('#weigh-gross', money(5, 60));
        await page.fill('#weigh-tare', '1.5');
        await settled(() => page.click('#weigh-submit'));
      },
      async advance() {
        await screen('advances');
        await pickFarmer(page, 'advance-farmer', pick(await farmerNos()), '');
        await page.fill('#advance-items', 'Dairy Meal');
        await page.fill('#advance-amount', money(10, 400));
        // refused when over the farmer's cap: then nothing changes and nothing is reloaded
        const form = page.locator('#advance-form');
        await page.click('#advance-submit');
        await form.locator('.msg[role=alert]:not([hidden])').waitFor();
        await page.waitForFunction(() => !document.querySelector('form[data-busy]'));
      },
      async paybill() {
        await screen('paybill');
        const nos = await farmerNos();
        let csv = 'ReceiptNo,CompletionTime,MSISDN,SenderName,AccountReference,AmountKES\n';
        for (let i = 1 + Math.floor(rnd() * 3); i > 0; i--) {
          const account = rnd() < 0.5 ? pick(nos) + (rnd() < 0.3 ? '-ADV' : '') : 'UNKNOWN' + nextReceipt;
          csv += 'RND' + seed + 'X' + nextReceipt++ + ',2026-03-01 10:00,0712345678,SENDER,' + account + ',' + money(50, 900) + '\n';
        }
        await page.setInputFiles('#paybill-file', { name: 'statement.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
        await settled(() => page.click('#paybill-submit'));
      },
      async assign() {
        await screen('paybill');
        const buttons = page.locator('#receipt-rows button', { hasText: 'Assign…' });
        const n = await buttons.count();
        if (!n) return;
        await buttons.nth(Math.floor(rnd() * Math.min(n, 10))).click();
        await pickFarmer(page, 'assign-farmer', pick(await farmerNos()), '');
        await page.selectOption('#assign-bucket', pick(['SHARES', 'ADVANCE']));
        await settled(() => page.click('#assign-submit'));
      },
      async secondClerk() {
        const state = await ledger();
        const f = pick(state.farmers);
        const r = await post('/api/weigh-in', { farmerId: f.id, grossWeight: Number(money(5, 40)), tareWeight: 1 });
        assert.equal(r.status, 200, await r.text());
        if (rnd() < 0.5) await post('/api/farmer', { farmerNo: 'S' + nextNo++, fullName: pick(names) });
        await settled(() => page.click('#refresh'));
      },
    };
    const weights = [['register', 3], ['weighIn', 4], ['advance', 2], ['paybill', 2], ['assign', 2], ['secondClerk', 3]];
    const total = weights.reduce((s, [, w]) => s + w, 0);
    for (let i = 0; i < 30; i++) {
      let r = rnd() * total, name = weights[0][0];
      for (const [n, w] of weights) { if ((r -= w) < 0) { name = n; break; } }
      await commands[name]();
    }

    // The ledger the page holds, against the server's full document.
    const held = await page.evaluate(() => JSON.stringify(window.zcLedger));
    assert.equal(held, JSON.stringify(await ledger()), 'the page holds the full document');
    // The figures shown, against a page that has just loaded the whole ledger.
    const fresh = await clerk.context.newPage();
    await fresh.goto(server.url);
    await fresh.locator('html[data-ready="1"]').waitFor();
    for (const [name, selectors] of [['dashboard', ['#kpis', '#health-pct', '#dash-weighins']],
      ['farmers', ['#farmer-count', '#farmer-rows']], ['paybill', ['#receipt-count', '#receipt-rows']]]) {
      for (const p of [page, fresh]) {
        await p.click('#nav a[href="#' + name + '"]');
        await p.locator('#screen-' + name + ':not([hidden])').waitFor();
      }
      for (const sel of selectors)
        assert.equal(await page.locator(sel).innerText(), await fresh.locator(sel).innerText(), name + ' ' + sel);
    }
    await fresh.close();
    assert.deepEqual(problems, []);
  });
});

// ------------------------------------------------------------------ corrections by reversal

describe('clerk page corrections by reversal', () => {
  let own, clerk;
  before(async () => {
    own = await startServer();
    clerk = await openBrowser({ viewport: { width: 1366, height: 768 } });
  });
  after(async () => {
    await closeBrowser(clerk);
    await stopServer(own);
  });

  it('reverses a weigh-in and an advance once, and only with a reason', async () => {
    const { page, problems } = clerk;
    const post = async (path, body) => (await fetch(own.url + path.slice(1), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json();
    const { farmerId } = await post('/api/farmer', { farmerNo: 'V100', fullName: 'Wanjirũ Kamau' });
    const { ticketNo } = await post('/api/weigh-in', { farmerId, grossWeight: 25.4, tareWeight: 2.2 });
    const { voucherNo } = await post('/api/advance', { farmerId, itemSummary: 'Dairy Meal', amountKES: 300 });
    await page.goto(own.url + '#weigh');
    await page.locator('html[data-ready="1"]').waitFor();
    const dialog = page.locator('#reverse-dialog');
    const reverse = (rows, number) => page.locator(rows + ' button[aria-label="Reverse ' + number + '"]');

    await reverse('#weigh-rows', ticketNo).click();
    await assertText(dialog, 'Reverse ' + ticketNo + '?');
    await page.click('#reverse-confirm');
    await assertText(alertOf(dialog), 'Give the reason for the reversal.');
    await shot(page, '19-reverse-dialog', false);
    await page.fill('#reverse-reason', 'Scale misread');
    await page.click('#reverse-confirm');
    await assertText(alertOf(page.locator('#weigh-form')), 'Reversed ' + ticketNo + ' with ticket ');
    assert.equal(await dialog.isVisible(), false);
    const reversal = page.locator('#weigh-rows tr').first();
    await assertText(reversal, 'KES -1,090.40');
    assert.equal(await reversal.locator('button', { hasText: 'Reverse' }).count(), 0);
    // The server refuses a second reversal; the dialog says so and stays open.
    await reverse('#weigh-rows', ticketNo).click();
    await page.fill('#reverse-reason', 'Again');
    await page.click('#reverse-confirm');
    await assertText(alertOf(dialog), 'Weigh-in ticket ' + ticketNo + ' is already reversed.');
    await page.click('#reverse-cancel');

    await page.click('#nav a[href="#advances"]');
    await reverse('#advance-rows', voucherNo).click();
    await page.fill('#reverse-reason', 'Wrong farmer');
    await page.click('#reverse-confirm');
    await assertText(alertOf(page.locator('#advance-form')), 'Reversed ' + voucherNo + ' with voucher ');
    await assertText(page.locator('#advance-rows tr').first(), 'Reversal of ' + voucherNo + ': Wrong farmer');
    assert.equal(await reverse('#advance-rows', voucherNo).count(), 0);
    await shot(page, '20-advance-reversed');
    assert.deepEqual(problems, []);
  });
});

// ------------------------------------------------------------------ the scale on the weigh-in form

// A server of its own beside a weighing indicator stand-in on a pseudo-terminal: the page's
// settings point the server at it, the weigh-in form shows its weight live and F2 takes it.
describe('clerk page with a scale', () => {
  let own, clerk, indicator, link;
  before(async () => {
    link = join(await mkdtemp(join(tmpdir(), 'zarvo-e2e-scale-')), 'scale');
    indicator = spawn(process.env.ZARVO_SCALE_STANDIN, [link], { stdio: ['pipe', 'pipe', 'inherit'] });
    process.once('exit', () => indicator.kill('SIGKILL'));
    await new Promise(resolve => createInterface({ input: indicator.stdout }).once('line', resolve));
    own = await startServerIn(exePath, uiDir, undefined, { QUORVI_TEST_SERIAL_PORTS: link });
    await fetch(own.url + 'api/farmer', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ farmerNo: 'S100', fullName: 'Achieng Odhiambo' }) });
    clerk = await openBrowser({ viewport: { width: 1366, height: 768 } });
  });
  after(async () => {
    await closeBrowser(clerk);
    await stopServer(own);
    indicator.kill();
  });
  const send = frame => indicator.stdin.write(frame + '\r\n');

  it('is set up in the settings and refused on a path that is not a serial port', async () => {
    const { page, problems } = clerk;
    await page.goto(own.url + '#settings');
    await page.locator('html[data-ready="1"]').waitFor();
    const form = page.locator('#scale-form');
    await assertText(page.locator('#scale-status'), 'No scale set.');
    await page.fill('#scale-port', '/etc/passwd');
    await page.click('#scale-submit');
    await assertText(alertOf(form), 'The scale port must be a serial port');
    await page.fill('#scale-port', link);
    await page.selectOption('#scale-protocol', 'status_csv');
    await page.click('#scale-submit');
    await assertText(alertOf(form), 'Scale saved.');
    await assertText(page.locator('#scale-status'), 'Connected');
    assert.deepEqual(problems, []);
  });

  it('shows the live weight, takes only a stable one with F2, and posts it as read from the scale', async () => {
    const { page, problems } = clerk;
    await page.click('#nav a[href="#weigh"]');
    const box = page.locator('#weigh-scale');
    await box.waitFor();
    send('US,GS,+0025.30kg');
    await assertText(page.locator('#weigh-scale-state'), 'Settling');
    await assertText(page.locator('#weigh-scale-weight'), '25.30 kg');
    assert.ok(await page.locator('#weigh-take').isDisabled());
    await page.keyboard.press('F2');
    assert.equal(await page.inputValue('#weigh-gross'), '', 'a moving weight is not taken');

    send('ST,GS,+0025.40kg');
    await assertText(page.locator('#weigh-scale-state'), 'Stable');
    await page.keyboard.press('F2');
    assert.equal(await page.inputValue('#weigh-gross'), '25.40');
    await assertText(page.locator('#weigh-gross-source'), 'from the scale');
    await shot(page, '30-weigh-in-scale', false);
    await pickFarmer(page, 'weigh-farmer', 'S100', 'S100');
    await page.fill('#weigh-tare', '2.2');
    await page.click('#weigh-submit');
    await assertText(page.locator('#weigh-source'), 'Gross weight read from the scale.');

    // Taken, then changed by hand: typed.
    await page.click('#weigh-next');
    send('ST,GS,+0025.40kg');  // an indicator repeats its weight; a reading two seconds old is gone
    await assertText(page.locator('#weigh-scale-state'), 'Stable');
    await page.click('#weigh-take');
    assert.equal(await page.inputValue('#weigh-gross'), '25.40');
    await page.fill('#weigh-gross', '25.45');
    await assertText(page.locator('#weigh-gross-source'), 'typed');
    await pickFarmer(page, 'weigh-farmer', 'S100', 'S100');
    await page.click('#weigh-submit');
    await assertText(page.locator('#weigh-source'), 'Gross weight typed by the clerk, not read from the scale.');

    // The cable pulled.
    indicator.stdin.end();
    await assertText(page.locator('#weigh-scale-state'), 'Scale not connected');
    assert.equal(await page.locator('#weigh-scale-weight').textContent(), '—');
    assert.deepEqual(problems, []);
  });
});

// ------------------------------------------------------------------ support, about and error reports

// A server of its own whose vendor service is down (its address is a loopback port nothing
// listens on), and a desktop browser, for the tests of one describe block: `own` and `clerk` are
// filled in before its tests run.
function withOwnServer() {
  const ctx = {};
  before(async () => {
    const vendorDown = await unreachableAddress();
    ctx.own = await startServerIn(exePath, uiDir, undefined, { QUORVI_API_BASE: vendorDown });
    ctx.clerk = await openBrowser({ viewport: { width: 1366, height: 768 } });
  });
  after(async () => {
    await closeBrowser(ctx.clerk);
    await stopServer(ctx.own);
  });
  return ctx;
}

describe('support, about and error reports', () => {
  const ctx = withOwnServer();
  const open = async (page, url) => {
    await page.goto(url);
    await page.locator('html[data-ready="1"]').waitFor();
  };

  it('shows the workstation\'s identity and the port it really bound', async () => {
    const { page, problems } = ctx.clerk;
    await open(page, ctx.own.url + '#support');
    const about = page.locator('#about-figures');
    await assertText(about, 'Machine ID');
    const ping = await (await fetch(ctx.own.url + 'api/quorvi/sync/ping')).json();
    const port = new URL(ctx.own.url).port;
    // the first server of the run holds 19016, so this one took the next free port
    assert.notEqual(port, '19016');
    assert.equal(await figure(about, 'Server port'), port);
    assert.match(await figure(about, 'Machine ID'), /^QVM-[0-9A-F]{12}$/);
    assert.equal(await figure(about, 'Machine ID'), ping.machineId);
    assert.equal(await figure(about, 'Version'), ping.version);
    assert.equal(await figure(about, 'Application'), ping.appName);
    const phoneAddress = about.locator('dt', { hasText: 'Phone address' }).locator('xpath=following-sibling::dd[1]');
    if (ping.lanPhoneURL.startsWith('http://127.0.0.1:')) assert.match(await phoneAddress.textContent(), /^None: /);
    else assert.equal(await phoneAddress.locator('a').getAttribute('href'), ping.lanPhoneURL);
    await shot(page, '24-support-about');
    assert.deepEqual(problems, []);
  });

  it('reports an uncaught error once per message, a few per page load, and never its own failure', async () => {
    const { page, problems } = ctx.clerk;
    const sent = [], answers = [];
    page.on('request', r => { if (r.url().endsWith('/api/quorvi/error-report')) sent.push(r.postDataJSON()); });
    page.on('response', async r => { if (r.url().endsWith('/api/quorvi/error-report')) answers.push([r.status(), await r.json()]); });
    await open(page, ctx.own.url + '#weigh');
    const raise = message => page.evaluate(m => { setTimeout(() => { throw new Error(m); }); }, message);

    await raise('zc-e2e: boom');
    await raise('zc-e2e: boom');
    await page.evaluate(() => { Promise.reject(new Error('zc-e2e: rejected')); });
    await until(() => answers.length === 2, 'two reports answered');
    const [boom, rejected] = sent;
    assert.deepEqual(Object.keys(boom), ['section', 'error_message', 'error_stack', 'url', 'user_agent']);
    assert.equal(boom.section, 'weigh');
    assert.equal(boom.error_message, 'zc-e2e: boom');
    assert.match(boom.error_stack, /zc-e2e: boom/);
    assert.equal(boom.url, ctx.own.url + '#weigh');
    assert.equal(boom.user_agent, await page.evaluate(() => navigator.userAgent));
    assert.equal(rejected.error_message, 'zc-e2e: rejected');
    // the vendor is down: the server says the report was not sent, and the page shows nothing
    assert.deepEqual(answers.map(([status, body]) => [status, body.ok, body.sent]), [[200, true, false], [200, true, false]]);

    for (let i = 1; i <= 5; i++) await raise('zc-e2e: distinct ' + i);
    await until(() => sent.length >= 5, 'five reports in all');
    await page.waitForTimeout(300);
    assert.equal(sent.length, 5, 'at most five reports per page load');

    // A report that cannot be sent is dropped: its failure is not reported in turn.
    await page.goto('about:blank');  // a fresh load of the page
    await open(page, ctx.own.url + '#dashboard');
    await page.route('**/api/quorvi/error-report', route => route.abort());
    await raise('zc-e2e: unsent');
    await until(() => sent.length >= 6, 'the report is attempted');
    await page.waitForTimeout(500);
    assert.equal(sent.length, 6, 'no report of the failed report');
    await page.unroute('**/api/quorvi/error-report');
    assert.deepEqual(problems.filter(p => !/zc-e2e|ERR_FAILED/.test(p)), []);
    problems.length = 0;
  });

  // The desktop window opens no tabs: on the workstation a link goes to the server, which hands it
  // to the default browser; elsewhere it opens as any link. Neither reaches the address here.
  it('opens external links through the workstation, and as plain links on other devices', async () => {
    const { page, context } = ctx.clerk;
    const url = 'https://vendor.invalid/help?a=1&b=2#faq';
    await context.route('https://vendor.invalid/**', route => route.abort());
    const asked = [];
    await page.route('**/api/quorvi/open-url', route => {
      asked.push(route.request().postDataJSON());
      return route.fulfill({ json: { ok: true, opened: true } });
    });
    const clickLink = async p => {
      await p.evaluate(u => document.querySelector('#about-figures').after(Quorvi.externalLink(u, 'Help')), url);
      await p.locator('#screen-support a', { hasText: 'Help' }).click();
    };
    await open(page, ctx.own.url + '#support');
    await clickLink(page);
    await until(() => asked.length === 1, 'the workstation is asked to open the link');
    assert.deepEqual(asked, [{ url }]);
    assert.equal(context.pages().length, 1, 'no tab opened in the desktop window');
    await page.unroute('**/api/quorvi/open-url');

    // the same server reached by another address, as a phone on the Wi-Fi would
    const other = await context.newPage();
    await other.route('**/api/quorvi/open-url', route => { asked.push('from a phone'); return route.abort(); });
    await open(other, ctx.own.url.replace('127.0.0.1', '127.0.0.2') + '#support');
    const opened = context.waitForEvent('request', r => r.url().startsWith('https://vendor.invalid/'));
    await clickLink(other);
    assert.equal((await opened).url(), 'https://vendor.invalid/help?a=1&b=2');
    assert.equal(other.url(), ctx.own.url.replace('127.0.0.1', '127.0.0.2') + '#support', 'in a tab of its own: the page stays');
    assert.equal(asked.length, 1);
    for (const p of context.pages()) if (p !== page) await p.close();
    assert.ok(await page.evaluate(() => Quorvi.externalLink('javascript:alert(1)', 'x') instanceof Text), 'only web addresses become links');
  });

  it('sends a ticket and says whether it reached the vendor or waits to be sent again', async () => {
    const { page, problems } = ctx.clerk;
    await open(page, ctx.own.url + '#support');
    const form = page.locator('#support-form');
    const message = alertOf(form);
    await page.fill('#support-name', 'Jane Wanjiku');
    await page.fill('#support-message', 'The scale printer skips a line.');
    await page.click('#support-submit');
    await assertText(message, 'Please include your email or WhatsApp phone so we can reply.');
    assert.equal(await page.inputValue('#support-message'), 'The scale printer skips a line.', 'what was typed stays');

    const posted = page.waitForRequest('**/api/quorvi/support-ticket');
    await page.fill('#support-phone', '0712 345 678');
    await page.fill('#support-subject', 'Printer');
    await page.click('#support-submit');
    assert.deepEqual((await posted).postDataJSON(),
      { name: 'Jane Wanjiku', subject: 'Printer', email: '', phone: '0712 345 678', message: 'The scale printer skips a line.' });
    await assertText(message, 'support could not be reached just now');
    assert.match(await message.textContent(), /as ticket TCK-LOCAL-\d{6}:/);
    assert.equal(await message.getAttribute('class'), 'msg warn');
    assert.equal(await page.inputValue('#support-message'), '', 'ready for the next question');
    assert.equal(await page.inputValue('#support-name'), 'Jane Wanjiku', 'the sender stays');
    await shot(page, '25-support-queued');

    // The same form when the vendor takes the ticket (the server's reply stood in for here).
    await page.route('**/api/quorvi/support-ticket', route => route.fulfill({ json: { ok: true, synced: true, ticketRef: 'TCK-<b>77</b>' } }));
    await page.fill('#support-message', 'Still skipping lines.');
    await page.click('#support-submit');
    await assertText(message, 'Sent to support as ticket TCK-<b>77</b>.');
    assert.equal(await message.getAttribute('class'), 'msg ok');
    await page.unroute('**/api/quorvi/support-ticket');
    assert.deepEqual(problems, []);
  });

  it('fits a phone', async () => {
    const phone = await openBrowser({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    try {
      const { page, problems } = phone;
      await open(page, ctx.own.url + '#support');
      await assertText(page.locator('#about-figures'), 'Machine ID');
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth) <= 0, 'no wider than the phone');
      await shot(page, '26-phone-support', false);
      await page.locator('#about-figures').scrollIntoViewIfNeeded();
      await shot(page, '26-phone-about', false);
      assert.deepEqual(problems, []);
    } finally {
      await closeBrowser(phone);
    }
  });
});

// ------------------------------------------------------------------ the suite's screens

describe('integrations, messaging, notifications, business and customers', () => {
  const ctx = withOwnServer();
  const open = async (page, hash) => {
    await page.goto('about:blank');
    await page.goto(ctx.own.url + '#' + hash);
    await page.locator('html[data-ready="1"]').waitFor();
  };
  const info = async () => (await fetch(ctx.own.url + 'api/quorvi/info')).json();

  it('shows the application, its version, an update waiting and the phone address in the header', async () => {
    const { page, problems } = ctx.clerk;
    const served = await info();
    // the vendor is out of reach here, so the server's own check ends "offline": up to date is stood in
    await page.route('**/api/quorvi/info', route => route.fulfill({ json: { ...served, update: { ...served.update, status: 'up_to_date' } } }));
    await open(page, 'dashboard');
    await assertText(page.locator('#app-name'), served.appName);
    assert.equal(await page.locator('#app-version').textContent(), 'v' + served.version);
    assert.ok(await page.locator('#app-update').isHidden(), 'no badge while up to date');
    await page.unroute('**/api/quorvi/info');

    await page.route('**/api/quorvi/info', route => route.fulfill({ json: { ...served, appName: '<b>Zarvo</b>',
      lanPhoneURL: 'http://192.168.1.20:19016/', update: { ...served.update, status: 'ready_to_restart', latestVersion: '1.3.0' } } }));
    await open(page, 'dashboard');
    await assertText(page.locator('#app-update'), 'v1.3.0 ready: restart to update');
    assert.equal(await page.locator('#app-name').textContent(), '<b>Zarvo</b>');
    assert.equal(await page.locator('#app-phone a').getAttribute('href'), 'http://192.168.1.20:19016/');
    await page.unroute('**/api/quorvi/info');
    assert.deepEqual(problems, []);
  });

  it('saves integrations showing masks, never a secret, keeps the keys when posted back and clears one on request', async () => {
    const { page, problems } = ctx.clerk;
    await open(page, 'integrations');
    const form = page.locator('#integrations-form');
    const mspaceKey = form.locator('[data-secret="mspaceApiKey"]');
    await page.fill('#int-mspace-username', 'coop');
    await page.fill('#int-mspace-sender', 'ZARVO');
    await mspaceKey.locator('input[type=password]').fill('MSPACE-KEY-1234567890');
    await page.selectOption('#int-sms-provider', 'twilio');
    const sms = form.locator('[data-provider="smsProviderConfig"]');
    await sms.getByLabel('Account SID').fill('AC42');
    await sms.getByLabel('Auth token').fill('twilio-token-abcdef');
    await page.click('#integrations-submit');
    await assertText(alertOf(form), 'Saved Paystack, MSpace Bulk SMS & Hardware preferences.');
    await assertText(mspaceKey, 'Configured');
    assert.equal(await mspaceKey.locator('.mask').textContent(), 'MSPAC...7890');
    assert.equal(await sms.locator('[data-member-secret="authToken"] .mask').textContent(), 'twili...cdef');
    await shot(page, '27-integrations');

    // A fresh load, one plain change, saved: the stored keys go back only as their masks and stay.
    await open(page, 'integrations');
    await assertText(mspaceKey, 'Configured');  // the form is filled once the app information arrives
    assert.equal(await page.inputValue('#int-mspace-username'), 'coop');
    for (const secret of ['MSPACE-KEY-1234567890', 'twilio-token-abcdef'])
      assert.ok(!(await page.content()).includes(secret), 'the page never holds ' + secret);
    await page.fill('#int-mspace-sender', 'ZARVO2');
    const posted = page.waitForRequest('**/api/quorvi/integrations');
    await page.click('#integrations-submit');
    const body = (await posted).postDataJSON();
    assert.equal(body.mspaceApiKey, undefined);
    assert.equal(body.smsProviderConfig.authToken, 'twili...cdef');
    await assertText(alertOf(form), 'Saved');
    let view = (await info()).integrations;
    assert.deepEqual([view.mspaceSenderId, view.mspaceApiKeyMask, view.smsProviderConfig.authToken, view.smsProviderConfig.accountSid],
      ['ZARVO2', 'MSPAC...7890', 'twili...cdef', 'AC42']);

    await mspaceKey.getByLabel('Clear the stored api key').check();
    await sms.getByLabel('Clear the stored auth token').check();
    await page.click('#integrations-submit');
    await assertText(mspaceKey, 'Not set');
    view = (await info()).integrations;
    assert.deepEqual([view.mspaceApiKeyConfigured, 'authToken' in view.smsProviderConfig], [false, false]);

    // a provider address the server refuses: its words, and nothing typed is lost
    await page.selectOption('#int-wa-provider', 'ultramsg');
    await form.locator('[data-provider="waProviderConfig"]').getByLabel('Instance address').fill('http://wa.example.com/i1');
    await page.click('#integrations-submit');
    await assertText(alertOf(form), 'Provider addresses must start with https://.');
    assert.equal(await alertOf(form).getAttribute('class'), 'msg error');
    assert.equal(await form.locator('[data-provider="waProviderConfig"]').getByLabel('Instance address').inputValue(), 'http://wa.example.com/i1');
    assert.deepEqual(problems.filter(p => !/status of 422/.test(p)), []);
    problems.length = 0;
  });

  it('sends messages and shows each reply as it comes, opening WhatsApp itself when told to', async () => {
    const { page, problems } = ctx.clerk;
    const served = await info();
    const logged = { createdAt: '2026-12-15 08:00:00', channel: 'MSpace Bulk SMS v2', recipients: 2, status: 'Sent (111)', summary: '<b>1/2</b> accepted' };
    await page.route('**/api/quorvi/info', route => route.fulfill({ json: { ...served, smsLogs: [logged] } }));
    await open(page, 'messaging');
    await page.locator('#sms-log-rows td').first().waitFor();  // the log comes with the app information
    assert.deepEqual(await page.locator('#sms-log-rows td').allTextContents(),
      ['2026-12-15 08:00:00', 'MSpace Bulk SMS v2', '2', 'Sent (111)', '<b>1/2</b> accepted']);
    await page.unrouteAll();
    const form = page.locator('#message-form');
    const sent = [];
    page.on('request', r => { if (/\/api\/quorvi\/(sms|messaging|provider)/.test(r.url())) sent.push([new URL(r.url()).pathname, r.postDataJSON()]); });

    // the server's refusals: no MSpace key (it was cleared above), no e-mail provider set up
    await page.fill('#message-recipient', '0712345678');
    await page.fill('#message-text', 'Milk collection starts at 6.');
    await page.click('#message-submit');
    await assertText(alertOf(form), 'Enter your MSpace Username, Secret Key, and Sender ID first.');
    await page.selectOption('#message-channel', 'email');
    await page.fill('#message-recipient', 'jane@example.com');
    await page.fill('#message-subject', 'Collection');
    await page.click('#message-submit');
    await assertText(alertOf(form), 'Save your Email Service Key and From Email first.');
    assert.equal(await alertOf(form).getAttribute('class'), 'msg error');
    assert.equal(await page.inputValue('#message-text'), 'Milk collection starts at 6.', 'what was typed stays');
    assert.deepEqual(sent, [
      ['/api/quorvi/sms/send', { recipient: '0712345678', message: 'Milk collection starts at 6.' }],
      ['/api/quorvi/messaging/send', { channel: 'email', recipient: 'jane@example.com', message: 'Milk collection starts at 6.', subject: 'Collection' }],
    ]);

    // MSpace answered but took no recipient: "ok" false with a message and no error (stood in for)
    await page.route('**/api/quorvi/sms/send', route => route.fulfill({ json: { ok: false, channel: 'mspace', sentCount: 0, totalCount: 1,
      message: 'MSpace Bulk SMS v2 dispatched: 0/1 recipient(s) confirmed (status 111).' } }));
    await page.selectOption('#message-channel', 'sms');
    await page.click('#message-submit');
    await assertText(alertOf(form), 'MSpace Bulk SMS v2 dispatched: 0/1 recipient(s) confirmed (status 111).');
    await page.unrouteAll();

    // no WhatsApp provider: the server says so and the page opens WhatsApp through the workstation
    const asked = [];
    await page.route('**/api/quorvi/open-url', route => { asked.push(route.request().postDataJSON().url); return route.fulfill({ json: { ok: true, opened: true } }); });
    await page.selectOption('#message-channel', 'whatsapp');
    await page.fill('#message-recipient', '+254 712 345 678');
    await page.fill('#message-text', "Jane's milk: 12 L & paid!");
    await page.click('#message-submit');
    await until(() => asked.length === 1, 'the workstation opens WhatsApp');
    const wa = 'https://wa.me/254712345678?text=Jane%27s%20milk%3A%2012%20L%20%26%20paid%21';
    assert.deepEqual(asked, [wa]);
    await assertText(alertOf(form), 'Opening WhatsApp directly.');
    assert.equal(await alertOf(form).locator('a').getAttribute('href'), wa);
    await page.unrouteAll();

    // a provider the suite lacks: filed with support, kept here while support is out of reach
    const request = page.locator('#provider-request-form');
    await request.getByLabel('Channel').selectOption('WhatsApp');
    await page.fill('#provider-request-name', 'WaSender');
    await request.getByLabel('Your e-mail or phone').fill('jane@example.com');
    await page.click('#provider-request-submit');
    await assertText(alertOf(request), 'Kept on this workstation as ticket TCK-LOCAL-');
    assert.deepEqual(sent.at(-1), ['/api/quorvi/provider-request', { channel: 'WhatsApp', providerName: 'WaSender', country: '', contact: 'jane@example.com', notes: '' }]);
    const ticket = (await info()).tickets[0];
    assert.equal(ticket.subject, '[PROVIDER REQUEST] WhatsApp: WaSender');
    await shot(page, '28-messaging');
    assert.deepEqual(problems.filter(p => !/status of 422/.test(p)), []);
    problems.length = 0;
  });

  it('logs a test notification and keeps a business profile with the members others added', async () => {
    const { page, problems } = ctx.clerk;
    await open(page, 'notifications');
    await page.click('#notify-test');
    await assertText(alertOf(page.locator('#notify-form')), 'Notification logged');
    const served = await info();
    await assertText(page.locator('#notification-list li'), served.notifications[0].title);
    assert.equal(await page.locator('#notification-list .badge').first().textContent(), 'info');

    await fetch(ctx.own.url + 'api/quorvi/business-profile', { method: 'POST', body: JSON.stringify({ tillNumber: '<i>5050</i>' }) });
    await open(page, 'business');
    const form = page.locator('#business-form');
    assert.equal(await form.getByLabel('tillNumber').inputValue(), '<i>5050</i>');
    await page.fill('#business-name', '  Kiambu Dairy  ');
    await form.getByLabel('Tax PIN').fill('P051234567X');
    await page.click('#business-submit');
    await assertText(alertOf(form), 'Business details & Tax PIN saved.');
    const { profile } = await (await fetch(ctx.own.url + 'api/quorvi/business-profile')).json();
    assert.deepEqual([profile.businessName, profile.taxPin, profile.tillNumber], ['Kiambu Dairy', 'P051234567X', '<i>5050</i>']);
    assert.deepEqual(problems, []);
  });

  it('adds, finds, edits and deletes customers', async () => {
    const { page, problems } = ctx.clerk;
    await open(page, 'customers');
    const form = page.locator('#customer-form');
    await page.click('#customer-submit');
    await assertText(alertOf(form), 'Enter customer name.');
    for (const [name, phone] of [['Amina <i>Otieno</i>', '0711000111'], ['Baraka Mwangi', '0722000222']]) {
      await page.click('#customer-new');
      await page.fill('#customer-name', name);
      await page.fill('#customer-phone', phone);
      await form.getByLabel('Tax PIN').fill('a00' + phone.slice(-3));
      await page.click('#customer-submit');
      await assertText(alertOf(form), 'Customer saved for instant recall!');
    }
    const rows = page.locator('#customer-rows tr');
    assert.deepEqual(await rows.locator('td:first-child button').allTextContents(), ['Baraka Mwangi', 'Amina <i>Otieno</i>']);
    await page.fill('#customer-search', 'OTIENO');
    assert.equal(await rows.count(), 1);
    await rows.first().click();
    assert.equal(await form.getByLabel('Tax PIN').inputValue(), 'A00111', 'stored upper-cased');
    await page.fill('#customer-phone', '0711999999');
    await page.click('#customer-submit');
    await assertText(alertOf(form), 'Customer saved');
    let list = (await (await fetch(ctx.own.url + 'api/quorvi/customers')).json()).customers;
    assert.deepEqual(list.map(c => [c.name, c.phone]), [['Amina <i>Otieno</i>', '0711999999'], ['Baraka Mwangi', '0722000222']]);

    await page.click('#customer-delete');
    await page.click('#ask-yes');
    await assertText(alertOf(form), 'Deleted Amina <i>Otieno</i>.');
    list = (await (await fetch(ctx.own.url + 'api/quorvi/customers')).json()).customers;
    assert.deepEqual(list.map(c => c.name), ['Baraka Mwangi']);
    await page.fill('#customer-search', '');
    assert.deepEqual(await rows.locator('td:first-child button').allTextContents(), ['Baraka Mwangi']);
    await shot(page, '29-customers');
    assert.deepEqual(problems.filter(p => !/status of 422/.test(p)), []);
    problems.length = 0;
  });

  it('fits a phone', async () => {
    const phone = await openBrowser({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    try {
      const { page, problems } = phone;
      await page.goto(ctx.own.url + '#integrations');
      await page.locator('html[data-ready="1"]').waitFor();
      await assertText(page.locator('#app-version'), 'v');
      for (const id of ['integrations', 'messaging', 'notifications', 'business', 'customers']) {
        await page.locator('#nav a[href="#' + id + '"]').tap();
        await page.locator('#screen-' + id + ':visible').waitFor();
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth) <= 0, id + ' is no wider than the phone');
        await shot(page, '30-phone-' + id, false);
      }
      assert.deepEqual(problems, []);
    } finally {
      await closeBrowser(phone);
    }
  });
});

// ------------------------------------------------------------------ staff access

describe('staff access', () => {
  let own, admin, phone;
  let adminToken = '';  // the administrator's session of this test process, as another device
  const navLinks = page => page.locator('#nav a:visible').allTextContents();
  const keptToken = page => page.evaluate(() => sessionStorage.getItem('quorvi-staff-token'));

  async function staffRoute(path, body) {
    const res = await fetch(own.url + path.slice(1), body === undefined ? {} :
      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    return { status: res.status, ...await res.json() };
  }
  const staffConfig = () => staffRoute('/api/quorvi/rbac/config?_qrv_tok=' + adminToken);
  // Changes the configuration as the administrator would from another device.
  async function changeStaff(change) {
    if (!adminToken) adminToken = (await staffRoute('/api/quorvi/rbac/login', { userId: 'admin', pin: '2468' })).token;
    const c = await staffConfig();
    change(c);
    const { enabled, requireLoginOnStart, autoLockMinutes, roles, users } = c;
    const r = await staffRoute('/api/quorvi/rbac/save', { token: adminToken, enabled, requireLoginOnStart, autoLockMinutes, roles, users });
    assert.equal(r.status, 200, r.error);
  }
  async function hasAudit(event, actor) {
    for (let i = 0; i < 100; i++) {
      if ((await staffRoute('/api/quorvi/rbac/config')).auditLog.some(a => a.event === event && (!actor || a.actor === actor))) return;
      await new Promise(resolve => setTimeout(resolve, 50));
    }
    assert.fail('no audit entry "' + event + '"');
  }
  // The staff token each /api call of the page carried: [method, path, token].
  function recordCalls(page) {
    const calls = [];
    page.on('request', r => {
      const url = new URL(r.url());
      if (!url.pathname.startsWith('/api/')) return;
      let body = {};
      try { body = JSON.parse(r.postData() || '{}') || {}; } catch (e) { body = {}; }
      calls.push([r.method(), url.pathname, url.searchParams.get('_qrv_tok') || body._qrvToken || '']);
    });
    return calls;
  }
  async function signIn(page, who, pin) {
    await page.fill('#signin-user', who);
    await page.fill('#signin-pin', pin);
    await page.click('#signin-submit');
  }

  before(async () => {
    own = await startServer();
    admin = await openBrowser({ viewport: { width: 1366, height: 768 } });
    await admin.page.clock.install();
    await admin.page.goto(own.url + '#staff');
    await admin.page.locator('html[data-ready="1"]').waitFor();
  });
  after(async () => {
    await closeBrowser(admin);
    await closeBrowser(phone);
    await stopServer(own);
  });

  it('lets the administrator turn it on only with a PIN of 4 to 8 digits, then signs them in', async () => {
    const { page } = admin;
    const form = page.locator('#staff-form');
    assert.ok(await page.locator('#staff-bar').isHidden(), 'no sign-in while staff access is off');
    await page.check('#staff-enabled');
    await page.click('#staff-save');
    await assertText(alertOf(form), 'Set a 4-8 digit PIN on your Owner / Administrator account before turning on Staff Access.');

    const adminBox = page.locator('#staff-users fieldset').first();
    for (const bad of ['12a4', '123']) {
      await adminBox.locator('input[type=password]').fill(bad);
      await page.click('#staff-save');
      await assertText(alertOf(form), 'The new PIN of Admin / Owner must be 4 to 8 digits.');
    }
    assert.equal((await staffRoute('/api/quorvi/rbac/config')).enabled, false, 'a refused PIN sends nothing');
    await adminBox.locator('input[type=password]').fill('2468');
    await page.fill('#staff-autolock', '1');
    for (const [name, username, role, pin] of [['Wanjiru <b>Cashier</b>', 'wanjiru', 'cashier', '1357'], ['Otieno', 'otieno', 'manager', '8642']]) {
      await page.click('#staff-add-user');
      const box = page.locator('#staff-users fieldset').last();
      await box.getByLabel('Name', { exact: true }).fill(name);
      await box.getByLabel('User name').fill(username);
      await box.getByLabel('Role').selectOption(role);
      await box.locator('input[type=password]').fill(pin);
    }
    await page.click('#staff-save');
    await assertText(alertOf(form), 'Staff access saved. Signed in as Admin / Owner.');
    const token = await keptToken(page);
    assert.match(token, /^QRVSESS-[0-9A-F]{24}$/);
    const saved = await staffRoute('/api/quorvi/rbac/config?_qrv_tok=' + token);
    assert.equal(saved.enabled, true);
    assert.deepEqual(saved.users.map(u => [u.username, u.roleId, u.hasPin]),
      [['admin', 'admin', true], ['wanjiru', 'cashier', true], ['otieno', 'manager', true]]);
    assert.equal(await page.locator('#staff-who').textContent(), 'Admin / Owner');
    await assertText(page.locator('#staff-audit td'), 'Turned staff access on');
    await assertText(page.locator('#staff-users legend'), 'Wanjiru <b>Cashier</b>');

    // from now on every call carries the administrator's token
    const calls = recordCalls(page);
    const farmerId = await page.evaluate(async () => {
      await Quorvi.call('POST', '/api/farmer', { farmerNo: 'F0900', fullName: 'Achieng Auma' });
      const f = (await Quorvi.call('GET', '/api/state')).farmers.find(x => x.farmerNo === 'F0900');
      await Quorvi.call('POST', '/api/weigh-in', { farmerId: f.id, grossWeight: 40, tareWeight: 2 });
      return f.id;
    });
    assert.ok(farmerId > 0);
    assert.equal(calls.length, 3);
    assert.deepEqual(calls.filter(c => c[2] !== token), [], 'no call without the token');
    await shot(page, '40-staff-access');
  });

  it('opens the screens each role names, its presets expanded, money and settings only with their rights', async () => {
    const allowed = roleId => admin.page.evaluate(r => allowedScreens({ roleId: r, active: true }), roleId);
    for (const [roleId, screens] of [
      ['admin', null],
      ['manager', ['dashboard', 'farmers', 'weigh', 'advances', 'payouts', 'paybill', 'routes', 'reports', 'customers', 'hardware', 'backups', 'support']],
      ['cashier', ['dashboard', 'farmers', 'weigh', 'advances', 'customers', 'hardware']],
      ['accountant', ['dashboard', 'farmers', 'payouts', 'paybill', 'routes', 'reports', 'customers', 'backups', 'support']],
      ['viewer', ['dashboard']],
      ['no-such-role', []],
    ]) assert.deepEqual(await allowed(roleId), screens, roleId);
  });

  it('shows a cashier the front-desk screens only, after the lock', async () => {
    const { page } = admin;
    await page.click('#staff-lock');
    await assertText(page.locator('#signin-title'), 'Workstation locked');
    assert.equal(await keptToken(page), null);
    await hasAudit('Signed out / locked workstation', 'Admin / Owner');

    const form = page.locator('#signin-form');
    await signIn(page, 'WANJIRU', '12');
    await assertText(alertOf(form), 'Type your PIN: 4 to 8 digits.');
    await signIn(page, 'wanjiru', '9999');
    await assertText(alertOf(form), 'Incorrect PIN. Please try again.');
    await page.keyboard.press('Escape');
    assert.ok(await page.locator('#signin').isVisible(), 'the sign-in screen cannot be dismissed');
    await page.evaluate(() => document.getElementById('signin').close());
    await page.locator('#signin').waitFor({ state: 'visible', timeout: 2000 });  // nor closed by the browser
    await signIn(page, 'WANJIRU', '1357');
    await page.locator('#signin').waitFor({ state: 'hidden' });

    assert.deepEqual(await navLinks(page), ['Dashboard', 'Farmers', 'Weigh-in', 'Advances', 'Hardware', 'Customers']);
    assert.equal(await page.locator('#staff-who').textContent(), 'Wanjiru <b>Cashier</b>');
    for (const hidden of ['payouts', 'staff', 'settings']) {
      await page.evaluate(id => { location.hash = id; }, hidden);
      await page.locator('#screen-dashboard:visible').waitFor();
      assert.ok(await page.locator('#screen-' + hidden).isHidden(), hidden + ' cannot be opened by its address');
    }
    await page.click('#nav a[href="#weigh"]');
    await page.locator('#screen-weigh:visible').waitFor();  // the screen changes on the hash event
    assert.ok(await page.locator('#weigh-submit').isVisible(), 'a cashier posts weigh-ins');
    assert.equal(await page.locator('#weigh-rows button:visible', { hasText: 'Reverse' }).count(), 0, 'but reverses none');
    await page.click('#nav a[href="#farmers"]');
    assert.ok(await page.locator('[data-goto="payouts"]').isHidden(), 'and has no way to a payout');
  });

  it('locks after the minutes without input and lets a manager in, refused a payout withdrawn meanwhile', async () => {
    const { page } = admin;
    await page.clock.fastForward('01:10');
    await assertText(page.locator('#signin-title'), 'Workstation locked');
    await signIn(page, 'otieno', '8642');
    await page.locator('#signin').waitFor({ state: 'hidden' });
    assert.deepEqual(await navLinks(page), ['Dashboard', 'Farmers', 'Weigh-in', 'Advances', 'Payouts', 'Paybill', 'Routes & bonus', 'Reports', 'Hardware', 'Customers', 'Support', 'Backups']);

    await page.click('#refresh');
    await page.waitForFunction(() => zcLedger.farmers.some(f => f.farmerNo === 'F0900'));
    await page.click('#nav a[href="#payouts"]');
    await pickFarmer(page, 'payout-farmer', 'F0900', 'F0900');
    await page.fill('#payout-ref', 'QX900');
    await page.click('#payout-review');
    // the administrator takes the manager's rights away while the review is on the screen
    await changeStaff(c => Object.assign(c.roles.find(r => r.id === 'manager').actions, { canCreate: false, canEdit: false }));
    await page.click('#payout-confirm-btn');
    await assertText(alertOf(page.locator('#payout-form')), 'Your account has read-only access and cannot create or modify records.');
    await page.locator('#payout-review').waitFor({ state: 'hidden' });
    await shot(page, '41-payout-refused');
  });

  it('signs in on a phone with the numeric keypad, and again when the session is gone', async () => {
    await changeStaff(c => { c.requireLoginOnStart = true; });
    phone = await openBrowser({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    const { page } = phone;
    const calls = recordCalls(page);
    await page.goto(own.url);
    await page.locator('#signin').waitFor();
    assert.equal(await page.getAttribute('#signin-pin', 'inputmode'), 'numeric');
    assert.equal(await page.getAttribute('#signin-pin', 'type'), 'password');
    assert.deepEqual(calls.map(c => c[1]), ['/api/quorvi/rbac/config'], 'nothing is read before the sign-in');
    await shot(page, '42-phone-sign-in', false);
    await signIn(page, 'admin', '2468');
    await page.locator('html[data-ready="1"]').waitFor();

    // a session the workstation no longer knows: the read waits for a sign-in, then goes on
    const forgotten = await keptToken(page);
    await staffRoute('/api/quorvi/rbac/logout', { token: forgotten });
    await page.click('#refresh');
    await assertText(page.locator('#signin-title'), 'Sign in');
    await signIn(page, 'admin', '2468');
    await page.locator('#signin').waitFor({ state: 'hidden' });
    const reads = () => calls.filter(c => c[1] === '/api/state').slice(-2).map(c => c[2]);
    await until(() => reads()[0] === forgotten && /^QRVSESS-/.test(reads()[1]) && reads()[1] !== forgotten,
      'the ledger is read again with the new token');
    assert.ok(await page.locator('#banner').isHidden());

    await page.goto(own.url + '#staff');
    await page.locator('#screen-staff:visible').waitFor();
    await shot(page, '43-phone-staff-access', false);
    const cashier = page.locator('#staff-users fieldset', { hasText: 'wanjiru' });
    await cashier.getByRole('button', { name: 'Suspend' }).click();
    await page.click('#staff-save');
    await assertText(alertOf(page.locator('#staff-form')), 'Staff access saved.');
    assert.equal((await staffConfig()).users.find(u => u.username === 'wanjiru').active, false);
    await assertText(cashier.locator('.badge'), 'Suspended');
  });

  it('records a settings change in the audit log under the signed-in name', async () => {
    const { page } = phone;
    await page.goto(own.url + '#settings');
    await page.locator('#screen-settings:visible').waitFor();
    await page.click('#settings-submit');
    await assertText(alertOf(page.locator('#settings-form')), 'Settings saved.');
    await hasAudit('Changed the co-op settings', 'Admin / Owner');
  });

  it('follows a download link with the token of whoever is signed in then', async () => {
    const { page } = phone;
    await page.goto(own.url + '#paybill');
    await page.click('#template-submit');
    const download = page.waitForEvent('download');
    await page.locator('#template-download a').click();
    const token = await keptToken(page);
    assert.equal(new URL((await download).url()).searchParams.get('_qrv_tok'), token);
    assert.equal(await (await download).failure(), null);
  });
});

// ------------------------------------------------------------------ backups

describe('backups', () => {
  const ctx = withOwnServer();
  const hostileName = '<img src=x onerror="window.__pwned=1">.qrvbkp';
  const post = (path, body) => fetch(ctx.own.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const farmerNos = page => page.evaluate(() => window.zcLedger.farmers.map(f => f.farmerNo));
  const archiveRow = (page, name) => page.locator('#backup-rows tr', { hasText: name });
  let archive = '', downloaded = '';  // the archive's name and the file the browser saved

  before(async () => {
    await post('api/farmer', { farmerNo: 'F0001', fullName: 'Kept Farmer' });
    const { config } = await (await fetch(ctx.own.url + 'api/quorvi/backup/status')).json();
    await mkdir(config.localFolder, { recursive: true });
    await writeFile(join(config.localFolder, hostileName), 'not an archive');
  });

  // Restores through the dialog with the password given; resolves to the dialog's form.
  async function restore(page, button, password) {
    await button.click();
    const dialog = page.locator('#backup-restore-form');
    await dialog.waitFor();
    await page.fill('#backup-restore-password', password);
    await page.click('#backup-restore-confirm');
    return dialog;
  }

  it('saves the settings showing only the mask, backs up, and brings the books back from a listed archive', async () => {
    const { page, problems } = ctx.clerk;
    await page.goto(ctx.own.url + '#backups');
    await page.locator('html[data-ready="1"]').waitFor();
    const form = page.locator('#backup-config-form');
    await assertText(page.locator('#backup-rows'), hostileName);
    assert.equal(await page.evaluate(() => window.__pwned), undefined, 'a file name stays text');

    await page.check('#backup-enabled');
    await page.click('#backup-save');
    await assertText(alertOf(form), 'Set a backup password (at least 4 characters) before turning on automatic backups.');
    await page.fill('#backup-password', 'harvest-24');
    await page.fill('#backup-keep', '5');
    await page.selectOption('#backup-interval', 'weekly');
    await page.click('#backup-save');
    await assertText(alertOf(form), 'Backup settings saved.');
    assert.equal(await page.inputValue('#backup-password'), '', 'the password never comes back');
    assert.equal(await page.locator('#backup-password-mask').textContent(), '********');
    const { config } = await (await fetch(ctx.own.url + 'api/quorvi/backup/status')).json();
    assert.deepEqual([config.keepCount, config.interval, config.enabled, config.passphraseConfigured], [5, 'weekly', true, true]);
    assert.notEqual(await figure(page.locator('#backup-figures'), 'Next backup'), '—');

    await page.check('#backup-run-download');
    const download = page.waitForEvent('download');
    await page.click('#backup-run');
    await assertText(alertOf(page.locator('#backup-run-form')), 'Backup saved safely on this device (');
    archive = (await download).suggestedFilename();
    assert.match(archive, /_\d{8}_\d{6}\.qrvbkp$/);
    downloaded = await (await download).path();
    const { dataBase64 } = await (await fetch(ctx.own.url + 'api/quorvi/backup/download?file=' + encodeURIComponent(archive))).json();
    assert.ok((await readFile(downloaded)).equals(Buffer.from(dataBase64, 'base64')), 'the browser saved the archive itself');
    await archiveRow(page, archive).waitFor();
    await assertText(page.locator('#backup-figures'), 'Saved');

    await post('api/farmer', { farmerNo: 'F0002', fullName: 'Added Later' });
    await page.click('#refresh');
    await page.waitForFunction(() => window.zcLedger.farmers.length === 2);

    const dialog = await restore(page, archiveRow(page, archive).getByRole('button', { name: 'Restore' }), 'wrong-pass');
    await assertText(alertOf(dialog), 'Incorrect backup password or damaged backup file.');
    assert.deepEqual(await farmerNos(page), ['F0001', 'F0002'], 'a refused restore changes nothing');
    await page.fill('#backup-restore-password', 'harvest-24');
    await page.click('#backup-restore-confirm');
    await assertText(alertOf(page.locator('#backup-list-form')), 'restored safely!');
    await page.waitForFunction(() => window.zcLedger.farmers.length === 1);
    assert.deepEqual(await farmerNos(page), ['F0001']);
    await shot(page, '40-backups');
    assert.deepEqual(problems.filter(p => !/status of (403|422)/.test(p)), [], 'only the refusals asked for');
  });

  it('restores the downloaded archive, uploaded, with the stored password', async () => {
    const { page } = ctx.clerk;
    await post('api/farmer', { farmerNo: 'F0003', fullName: 'Added Again' });
    await page.click('#refresh');
    await page.waitForFunction(() => window.zcLedger.farmers.length === 2);
    await page.setInputFiles('#backup-file', { name: archive, mimeType: 'application/octet-stream', buffer: await readFile(downloaded) });
    await restore(page, page.locator('#backup-file-restore'), '');
    await assertText(alertOf(page.locator('#backup-file-form')), 'restored safely!');
    await page.waitForFunction(() => window.zcLedger.farmers.length === 1);
  });

  it('lists the remote cloud copies and deletes one only once confirmed', async () => {
    const { page } = ctx.clerk;
    const sent = [];
    let copies = [{ id: 'c-1', filename: '<b>coop_1.qrvbkp</b>', device_name: 'OFFICE-PC', app_version: '1.2.0', created_at: '2026-12-01 10:00:00', size: 2048 },
      { id: 'c-2', filename: 'coop_2.qrvbkp', device_name: 'OFFICE-PC', app_version: '1.2.0', created_at: '2026-12-02 10:00:00', size: 4096 }];
    await page.route('**/api/quorvi/backup/cloud/*', route => {
      const body = route.request().postDataJSON();
      sent.push([new URL(route.request().url()).pathname, body.backupId || '']);
      if (route.request().url().endsWith('/delete')) copies = copies.filter(c => c.id !== body.backupId);
      route.fulfill({ json: { ok: true, backups: copies } });
    });
    try {
      await page.click('#backup-cloud-show');
      const rows = page.locator('#backup-cloud-rows tr');
      await assertText(rows, '<b>coop_1.qrvbkp</b>');
      assert.equal(await rows.count(), 2);
      await rows.nth(1).getByRole('button', { name: 'Delete' }).click();
      await page.click('#ask-no');
      await rows.nth(1).getByRole('button', { name: 'Delete' }).click();
      await page.click('#ask-yes');
      await until(() => sent.length === 3, 'the delete and a fresh list are asked');
      await page.waitForFunction(() => document.querySelectorAll('#backup-cloud-rows tr').length === 1);
      assert.deepEqual(sent.map(([path, id]) => path.split('/').pop() + ':' + id), ['status:', 'delete:c-2', 'status:']);
    } finally {
      await page.unroute('**/api/quorvi/backup/cloud/*');
    }
  });

  it('fits a phone', async () => {
    const phone = await openBrowser({ viewport: { width: 360, height: 780 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    try {
      const { page, problems } = phone;
      await page.goto(ctx.own.url + '#backups');
      await archiveRow(page, archive).waitFor();
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth) <= 0, 'no wider than the phone');
      await shot(page, '41-phone-backups', false);
      await page.locator('#backup-rows').scrollIntoViewIfNeeded();
      await shot(page, '42-phone-backups-list', false);
      assert.deepEqual(problems, []);
    } finally {
      await closeBrowser(phone);
    }
  });
});

// ------------------------------------------------------------------ hardware and payments

// A GSM modem on a pseudo-terminal (util-linux `script` holds it open): it answers the scan's
// model and IMEI questions. `port` is its device once started.
async function startPtyModem() {
  const child = spawn('script', ['-qfec', 'tty; stty raw -echo; exec sleep 600', '/dev/null'], { stdio: ['pipe', 'pipe', 'ignore'] });
  process.once('exit', () => child.kill('SIGKILL'));
  let heard = '';
  const port = await new Promise((resolve, reject) => {
    child.once('exit', code => reject(new Error('script exited with status ' + code)));
    child.stdout.on('data', data => {
      heard += data.toString('latin1');
      const tty = /^(\/dev\/pts\/\d+)\r?\n/.exec(heard);
      if (tty) { heard = heard.slice(tty[0].length); resolve(tty[1]); }
    });
  });
  child.stdout.on('data', () => {
    if (heard.includes('AT+GMM')) child.stdin.write('\r\nSIM800L <b>R2</b>\r\n\r\nOK\r\n');
    else if (heard.includes('AT+CGSN')) child.stdin.write('\r\n861234567890123\r\n\r\nOK\r\n');
    else return;
    heard = '';
  });
  return { port, stop: () => child.kill('SIGKILL') };
}

// lpstat and lp first on the server's PATH: two queues (one named with markup, one offline);
// lp records its arguments and refuses the offline queue as CUPS does.
async function fakeSpooler() {
  const dir = await mkdtemp(join(tmpdir(), 'zarvo-e2e-cups-'));
  await writeFile(join(dir, 'lpstat'), '#!/bin/sh\ncat <<\'END\'\n' +
    'printer <b>Front</b> is idle.  enabled since Tue 15 Dec 2026 09:00:00 AM EAT\n' +
    'printer Receipt disabled since Tue 15 Dec 2026 09:00:00 AM EAT -\n' +
    'system default destination: <b>Front</b>\n' +
    'device for <b>Front</b>: usb://HP/LaserJet\nEND\n', { mode: 0o755 });
  await writeFile(join(dir, 'lp'), '#!/bin/sh\nprintf \'%s\\n\' "$*" >> "$(dirname "$0")/lp-calls"\n' +
    'case "$*" in *Receipt*) echo "lp: The printer or class is not accepting jobs." >&2; exit 1;; esac\n' +
    'echo "request id is Front-1 (1 file(s))"\n', { mode: 0o755 });
  return { dir, calls: async () => (await readFile(join(dir, 'lp-calls'), 'utf8').catch(() => '')).split('\n').filter(Boolean) };
}

// The payment providers' stand-in on free ports, with the providers' hosts for the server's
// QUORVI_TEST_CONNECT_TO and the CA it trusts; get and post reach its control routes.
async function startPaymentsStandin() {
  const dir = await mkdtemp(join(tmpdir(), 'zarvo-e2e-payments-'));
  const hosts = ['api.paystack.co', 'api-m.paypal.com', 'api-m.sandbox.paypal.com'];
  const child = spawn(paymentsStandinPath, ['--port', '0', '--tls-port', '0', '--ca-out', join(dir, 'ca.pem'),
    '--ports-out', join(dir, 'ports.txt'), ...hosts.flatMap(h => ['--tls-name', h])], { stdio: 'ignore' });
  process.once('exit', () => child.kill('SIGKILL'));
  let ports = {};
  for (let i = 0; i < 100 && !ports.https; i++) {
    await new Promise(resolve => setTimeout(resolve, 50));
    const text = await readFile(join(dir, 'ports.txt'), 'utf8').catch(() => '');
    ports = Object.fromEntries(text.split('\n').filter(Boolean).map(line => line.split('=')));
  }
  assert.ok(ports.https && ports.http, 'the payments stand-in listens');
  const control = async (path, init) => {
    const res = await fetch('http://127.0.0.1:' + ports.http + path, init);
    assert.equal(res.status, 200, path);
    return res.json();
  };
  return {
    env: { QUORVI_TEST_CONNECT_TO: hosts.map(h => h + ':443:127.0.0.1:' + ports.https).join(','), QUORVI_TEST_CA_FILE: join(dir, 'ca.pem') },
    get: path => control(path),
    post: (path, body) => control(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }),
    async stop() {
      child.kill('SIGTERM');
      await rm(dir, { recursive: true, force: true });
    },
  };
}

describe('hardware, the modem channel and payments', () => {
  const ctx = {};
  before(async () => {
    ctx.modem = await startPtyModem();
    ctx.spooler = await fakeSpooler();
    ctx.payments = await startPaymentsStandin();
    ctx.own = await startServerIn(exePath, uiDir, undefined, {
      PATH: ctx.spooler.dir + ':' + process.env.PATH, QUORVI_TEST_SERIAL_PORTS: ctx.modem.port, QUORVI_API_BASE: await unreachableAddress(),
      ...ctx.payments.env,
    });
    await post('api/quorvi/integrations', { paystackSecretKey: 'sk_test_e2e', paypalClientId: 'client-e2e', paypalClientSecret: 'secret-e2e', paypalMode: 'sandbox' });
    ctx.clerk = await openBrowser({ viewport: { width: 1366, height: 768 } });
  });
  after(async () => {
    await closeBrowser(ctx.clerk);
    await stopServer(ctx.own);
    ctx.modem.stop();
    await ctx.payments.stop();
    await rm(ctx.spooler.dir, { recursive: true, force: true });
  });
  const post = async (path, body) => {
    const res = await fetch(ctx.own.url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    assert.equal(res.status, 200, path);
  };
  const open = async (page, hash) => {
    await page.goto('about:blank');
    await page.goto(ctx.own.url + '#' + hash);
    await page.locator('html[data-ready="1"]').waitFor();
  };
  const rowTexts = async rows => Promise.all((await rows.all()).map(r => r.locator('td').allTextContents()));
  // Stands in for a route: each request's JSON body (or query) is kept, the replies are given in
  // turn, the last one repeated.
  async function standIn(page, pattern, ...replies) {
    const asked = [];
    await page.route(pattern, route => {
      const request = route.request();
      asked.push(request.method() === 'GET' ? Object.fromEntries(new URL(request.url()).searchParams) : request.postDataJSON());
      const [status, json] = replies[Math.min(asked.length, replies.length) - 1];
      return route.fulfill({ status, json });
    });
    return asked;
  }

  it('scans printers and the modem, keeps the defaults, prints and opens the drawer in the spooler\'s words', async () => {
    const { page, problems } = ctx.clerk;
    await open(page, 'hardware');
    await assertText(page.locator('#hardware-scanned'), 'Not scanned since the workstation started.');
    await page.click('#hardware-scan');
    const scan = page.locator('#hardware-scan-form');
    await assertText(alertOf(scan), 'Found 2 printers and 1 GSM modem.');
    assert.deepEqual(await rowTexts(page.locator('#hardware-printers tr')), [
      ['<b>Front</b> (system default)', 'usb://HP/LaserJet', 'Ready'], ['Receipt', 'USB/Spooler', 'Offline']]);
    assert.deepEqual(await rowTexts(page.locator('#hardware-modems tr')), [['SIM800L <b>R2</b>', ctx.modem.port, '861234567890123', 'Ready']]);
    assert.equal(await page.locator('#screen-hardware b').count(), 0, 'names with markup are shown as text');
    assert.match(await page.locator('#hardware-scanned').textContent(), /^Last scan: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.$/);

    const defaults = page.locator('#hardware-defaults-form');
    await page.fill('#hardware-default-printer', 'Receipt');
    await page.fill('#hardware-modem-port', ctx.modem.port);
    await page.click('#hardware-defaults-save');
    await assertText(alertOf(defaults), 'Defaults saved.');
    const { integrations } = await (await fetch(ctx.own.url + 'api/quorvi/info')).json();
    assert.deepEqual([integrations.defaultPrinter, integrations.modemPort], ['Receipt', ctx.modem.port]);

    const print = page.locator('#hardware-print-form');
    await page.getByRole('button', { name: 'Print on <b>Front</b>' }).click();
    await page.click('#hardware-test-print');
    await assertText(alertOf(print), 'Sent print job cleanly to <b>Front</b>.');
    await page.fill('#hardware-printer', 'Receipt');
    await page.click('#hardware-drawer');
    await assertText(alertOf(print), 'Printer spooler could not dispatch job (lp: The printer or class is not accepting jobs.). Check that a printer is connected and online.');
    assert.equal(await alertOf(print).getAttribute('class'), 'msg error');
    const calls = await ctx.spooler.calls();
    assert.equal(calls.length, 2);
    assert.match(calls[0], /^-d <b>Front<\/b> -t .+ \S+print_\w+\.txt$/);
    assert.match(calls[1], /^-d Receipt -o raw \S+print_\w+\.txt$/);
    await shot(page, '43-hardware');
    assert.deepEqual(problems.filter(p => !/status of 422/.test(p)), []);
    problems.length = 0;
  });

  it('sends an SMS through the GSM modem on the port chosen from the scan and shows sent of total', async () => {
    const { page, problems } = ctx.clerk;
    await open(page, 'messaging');
    await page.selectOption('#message-route', 'modem');
    await page.waitForFunction(() => document.querySelector('#message-port').textContent.includes('(saved modem port)'));
    assert.deepEqual(await page.locator('#message-port option').allTextContents(), [ctx.modem.port + ' (saved modem port)']);
    const sent = await standIn(page, '**/api/quorvi/sms/send', [200, { ok: true, channel: 'modem', sentCount: 1, totalCount: 2,
      message: '1/2 SMS sent through the GSM modem on <i>' + ctx.modem.port + '</i>.' }]);
    await page.fill('#message-recipient', '0712345678, 0799');
    await page.fill('#message-text', 'Milk money is in.');
    await page.click('#message-submit');
    const form = page.locator('#message-form');
    await assertText(alertOf(form), '1/2 SMS sent through the GSM modem on <i>' + ctx.modem.port + '</i>.');
    assert.equal(await alertOf(form).getAttribute('class'), 'msg warn', 'one of two did not go');
    await shot(page, '44-messaging-modem');
    assert.deepEqual(sent, [{ recipient: '0712345678, 0799', message: 'Milk money is in.', channel: 'modem', port: ctx.modem.port }]);
    await page.unrouteAll();
    assert.deepEqual(problems, []);
  });

  // The payments run for real: the server's calls reach the stand-in, which keeps each
  // transaction and order until the test settles or approves it as the customer would.
  it('charges through Paystack with a prompt or a checkout link and watches until paid or failed', async () => {
    const { page, problems } = ctx.clerk;
    await post('api/quorvi/customers', { name: 'Jane <i>W</i>', phone: '0712345678', email: 'jane@example.com' });
    const opened = await standIn(page, '**/api/quorvi/open-url', [200, { ok: true, opened: true }]);
    const verified = [];
    page.on('request', r => { if (r.url().includes('/customer-paystack/verify?')) verified.push(new URL(r.url()).searchParams.get('reference')); });
    await open(page, 'payments');
    const form = page.locator('#paystack-form'), box = form.locator('.payment dl');
    await page.fill('#paystack-customer', 'Jane <i>W</i>');
    await page.locator('#paystack-customer').dispatchEvent('change');
    assert.equal(await page.inputValue('#paystack-phone'), '0712345678');
    await page.fill('#paystack-amount', '1,250.50');
    await page.click('#paystack-charge');
    await assertText(alertOf(form), 'M-Pesa STK prompt sent to customer (+254712345678). Watching for confirmation...');
    assert.equal(await figure(box, 'Amount'), 'KES 1,250.50');
    const reference = await figure(box, 'Reference');
    assert.match(reference, /^MERCH_\d{14}_\d{3}$/);
    const [charge] = (await ctx.payments.get('/_standin/requests')).requests.filter(r => r.path === '/charge');
    assert.deepEqual(JSON.parse(charge.body), { email: 'jane@example.com', amount: 125050, currency: 'KES', reference,
      mobile_money: { phone: '+254712345678', provider: 'mpesa' }, metadata: { description: 'Payment from Jane <i>W</i>', app_slug: JSON.parse(charge.body).metadata.app_slug } });
    await assertText(box, 'ongoing');  // the customer has not answered the prompt yet
    await ctx.payments.post('/_standin/settle', { reference, status: 'success', gateway_response: 'Approved' });
    await assertText(alertOf(form), 'Paid: KES 1,250.50 received.');
    assert.equal(await figure(box, 'Status'), 'success');
    assert.ok(verified.length >= 2 && verified.every(r => r === reference));
    assert.ok(await form.locator('[data-stop]').isHidden(), 'nothing left to watch');
    await shot(page, '45-payments-paid');

    await page.check('#paystack-hosted');
    await page.fill('#paystack-amount', '99');
    await page.click('#paystack-charge');
    await assertText(alertOf(form), 'Paystack checkout link ready.');
    const checkout = await form.locator('.payment-link a').getAttribute('href');
    const second = await figure(box, 'Reference');
    assert.equal(checkout, 'https://checkout.paystack.com/' + second);
    await until(() => opened.length === 1, 'the workstation opens the checkout page');
    assert.deepEqual(opened, [{ url: checkout }]);
    await ctx.payments.post('/_standin/settle', { reference: second, status: 'failed', gateway_response: '<script>Declined</script>' });
    await assertText(alertOf(form), 'The payment did not go through: <script>Declined</script>.');
    assert.equal(await alertOf(form).getAttribute('class'), 'msg error');
    const asked = verified.length;
    await page.waitForTimeout(3500);
    assert.equal(verified.length, asked, 'a failed payment is not asked about again');
    await page.unrouteAll();
    assert.deepEqual(problems, []);
  });

  it('creates a PayPal checkout, opens its approval page and watches until captured; refusals in the server\'s words', async () => {
    const { page, problems } = ctx.clerk;
    const opened = await standIn(page, '**/api/quorvi/open-url', [200, { ok: true, opened: true }]);
    await open(page, 'payments');
    const form = page.locator('#paypal-form'), box = form.locator('.payment dl');
    await page.click('#paypal-create');
    await assertText(alertOf(form), 'Enter a valid USD amount greater than 0.');
    assert.ok(await form.locator('.payment').isHidden());
    await page.fill('#paypal-amount', '5');
    await page.click('#paypal-create');
    await assertText(alertOf(form), 'PayPal checkout opened ($5.00 USD). Watching live for confirmation...');
    assert.equal(await figure(box, 'Amount'), 'USD 5.00');
    const orderId = await figure(box, 'Reference');
    await until(() => opened.length === 1, 'the workstation opens the approval page');
    assert.equal(opened[0].url, await form.locator('.payment-link a').getAttribute('href'));
    assert.match(opened[0].url, /^https:\/\/\S+token=/);
    await assertText(box, 'created');  // not approved yet: nothing captured
    await ctx.payments.post('/_standin/approve', { orderId });
    await assertText(alertOf(form), 'Paid: the PayPal payment was captured.');
    const { orders } = await ctx.payments.get('/_standin/orders');
    assert.deepEqual(orders.map(o => [o.id, o.status, o.value, o.captures]), [[orderId, 'COMPLETED', '5.00', 1]]);
    await page.unrouteAll();
    assert.deepEqual(problems.filter(p => !/status of 422/.test(p)), []);
    problems.length = 0;
  });

  it('fits a phone', async () => {
    const phone = await openBrowser({ viewport: { width: 360, height: 780 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    try {
      const { page, problems } = phone;
      for (const [hash, ready] of [['hardware', '#hardware-printers td'], ['payments', '#paystack-charge']]) {
        await open(page, hash);
        await page.locator(ready).first().waitFor();
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth) <= 0, hash + ' is no wider than the phone');
        await shot(page, '46-phone-' + hash, false);
      }
      await page.locator('#paypal-form').scrollIntoViewIfNeeded();
      await shot(page, '47-phone-paypal', false);
      assert.deepEqual(problems, []);
    } finally {
      await closeBrowser(phone);
    }
  });
});

// ------------------------------------------------------------------ team sync, updates and the offline queue

// The sync and update routes the page calls are stood in for where the test needs the vendor's
// side (a cloud room, a newer version) or the server does not have them yet.
describe('team sync, updates and the phone\'s offline queue', () => {
  const ctx = withOwnServer();
  const open = async (page, hash, host = '127.0.0.1') => {
    await page.goto('about:blank');
    await page.goto(ctx.own.url.replace('127.0.0.1', host) + '#' + hash);
    await page.locator('html[data-ready="1"]').waitFor();
  };
  const api = async (path, body) => {
    const res = await fetch(ctx.own.url + path.slice(1), body === undefined ? {} :
      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    return { status: res.status, json: await res.json() };
  };
  // Each request's JSON body is kept; the replies are given in turn, the last one repeated.
  async function standIn(page, pattern, ...replies) {
    const asked = [];
    await page.route(pattern, route => {
      asked.push(route.request().postDataJSON());
      const [status, json] = replies[Math.min(asked.length, replies.length) - 1];
      return route.fulfill({ status, json });
    });
    return asked;
  }
  const rowTexts = async rows => Promise.all((await rows.all()).map(r => r.locator('td').allTextContents()));

  it('saves the sync room, syncs now, lists refused entries as text and shows the phone address as a QR code', async () => {
    const { page, problems } = ctx.clerk;
    const lan = 'http://192.168.1.20:19016/';
    await page.route('**/api/quorvi/info', async route => {
      const response = await route.fetch();
      return route.fulfill({ response, json: { ...await response.json(), lanPhoneURL: lan } });
    });
    const hostile = '<img src=x onerror="window.__pwned=1">';
    let refused = [];
    await page.route('**/api/quorvi/sync/rejected', route => route.fulfill({ json: { ok: true, rejected: refused } }));
    await open(page, 'sync');
    await assertText(page.locator('#sync-rejected-rows'), 'No refused entries.');
    assert.equal(await page.locator('#sync-phone-link a').getAttribute('href'), lan);
    // 26 bytes need version 2: 25 modules and the four-module margin on each side
    const qr = page.locator('#sync-qr svg');
    assert.equal(await qr.getAttribute('viewBox'), '0 0 33 33');
    const dark = await page.evaluate(url => QuorviQR.encode(url).modules.flat().filter(Boolean).length, lan);
    assert.equal(await qr.locator('rect').count(), 1 + dark);

    const form = page.locator('#sync-form');
    await page.locator('#sync-room').pressSequentially('coop-east');
    assert.equal(await page.inputValue('#sync-room'), 'COOP-EAST', 'upper-cased as typed');
    await page.fill('#sync-passkey', 'pass-1234');
    await page.check('#sync-background');
    const saved = page.waitForRequest('**/api/quorvi/integrations');
    await page.click('#sync-save');
    assert.deepEqual((await saved).postDataJSON(), { syncRoomCode: 'COOP-EAST', cloudSyncEnabled: true, syncPasskey: 'pass-1234' });
    await assertText(alertOf(form), 'Team sync settings saved.');
    assert.equal(await page.locator('#sync-passkey-state').textContent(), 'Configured');
    assert.equal(await page.inputValue('#sync-passkey'), '', 'the stored password never comes back');
    assert.ok(await page.locator('#sync-replay').isHidden(), 'no replay user while staff access is off');
    const { json: info } = await api('/api/quorvi/info');
    assert.deepEqual([info.integrations.syncRoomCode, info.integrations.syncPasskeyConfigured, info.integrations.cloudSyncEnabled],
      ['COOP-EAST', true, true]);

    const synced = await standIn(page, '**/api/quorvi/sync/cloud-now',
      [200, { ok: true, roomCode: 'COOP-EAST', appliedMobileActions: 2, duplicateCount: 0, rejectedCount: 1, syncedAt: '08:01:02',
        message: 'Cloud Sync completed (2 mobile action(s) merged).' }],
      [502, { ok: false, error: 'Could not connect to Quorvi Cloud Sync. Please check your internet connection.' }]);
    refused = [{ actionId: 'a1', method: 'POST', path: '/api/weigh-in', body: {}, status: 400,
      error: 'Farmer not found ' + hostile, source: 'cloud', receivedAt: '2026-12-15 08:01:02' }];
    await page.click('#sync-now');
    await assertText(alertOf(form), 'Cloud Sync completed (2 mobile action(s) merged). 1 entry was refused: see the list below.');
    assert.deepEqual(synced, [{ syncRoomCode: 'COOP-EAST', syncPasskey: '' }]);
    assert.deepEqual(await rowTexts(page.locator('#sync-rejected-rows tr')),
      [['2026-12-15 08:01:02', 'Cloud room', 'POST /api/weigh-in2026-12-15 08:01:02 · Cloud room', 'Farmer not found ' + hostile + ' (HTTP 400)']]);
    assert.equal(await page.locator('#screen-sync img').count(), 0, 'a refusal with markup is shown as text');
    await shot(page, '50-team-sync');
    await page.setViewportSize({ width: 360, height: 780 });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth) <= 0, 'no wider than a phone');
    await shot(page, '50-phone-team-sync');
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.click('#sync-now');
    await assertText(alertOf(form), 'Could not connect to Quorvi Cloud Sync. Please check your internet connection.');

    await page.route('**/api/quorvi/sync/rejected/clear', route => { refused = []; return route.fulfill({ json: { ok: true } }); });
    await page.click('#sync-rejected-clear');
    await assertText(alertOf(page.locator('#sync-rejected-form')), 'The list is cleared.');
    await assertText(page.locator('#sync-rejected-rows'), 'No refused entries.');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.unrouteAll();
    assert.deepEqual(problems.filter(p => !/status of (422|502)/.test(p)), []);
    problems.length = 0;
  });

  it('offers the staff users to post phone entries as while staff access is on', async () => {
    const { page, problems } = ctx.clerk;
    const admin = { id: 'u1', username: 'admin', name: 'Admin', roleId: 'admin', active: true };
    await page.route('**/api/quorvi/rbac/config', route => route.fulfill({ json: { ok: true, enabled: true, currentUser: admin, roles: [],
      users: [admin, { id: 'u2', username: 'clerk1', name: '<i>Clerk</i>', roleId: 'clerk', active: true }] } }));
    await page.route('**/api/quorvi/info', async route => {
      const response = await route.fetch();
      const json = await response.json();
      return route.fulfill({ response, json: { ...json, integrations: { ...json.integrations, syncReplayUser: 'gone' } } });
    });
    await page.route('**/api/quorvi/sync/rejected', route => route.fulfill({ json: { ok: true, rejected: [] } }));
    await open(page, 'sync');
    await page.locator('#sync-replay').waitFor();
    assert.deepEqual(await page.locator('#sync-replay-user option').allTextContents(),
      ['Nobody: phone entries are refused and kept', 'Admin (admin)', '<i>Clerk</i> (clerk1)', 'gone (no such user)']);
    assert.equal(await page.inputValue('#sync-replay-user'), 'gone');
    await page.selectOption('#sync-replay-user', 'clerk1');
    const saved = page.waitForRequest('**/api/quorvi/integrations');
    await page.click('#sync-save');
    assert.equal((await saved).postDataJSON().syncReplayUser, 'clerk1');
    await page.unrouteAll();
    assert.deepEqual(problems, []);
  });

  it('checks for an update, follows it until ready, and restarts or says why not', async () => {
    const { page, problems } = ctx.clerk;
    const { json: served } = await api('/api/quorvi/info');
    let update = { ...served.update, status: 'up_to_date', latestVersion: '1.2.0', releaseNotes: '', readyToRestart: false };
    let version = served.version, down = false, infoAsked = 0;
    await page.route('**/api/quorvi/info', route => {
      infoAsked++;
      if (down) return route.abort();
      // the check runs for two answers, then the update is downloaded and verified
      if (update.status === 'checking' && infoAsked >= 3)
        update = { ...update, status: 'ready_to_restart', latestVersion: '1.3.0', readyToRestart: true, releaseNotes: 'Faster <b>sync</b>.\nFixes.' };
      return route.fulfill({ json: { ...served, version, update } });
    });
    await standIn(page, '**/api/quorvi/check-update', [200, { ok: true, message: 'Checking the vendor\'s site for updates.' }]);
    await open(page, 'support');
    const form = page.locator('#update-form'), box = page.locator('#update-figures');
    await assertText(box, 'Up to date');
    assert.ok(await page.locator('#update-restart').isHidden());
    infoAsked = 0;
    update = { ...update, status: 'checking' };
    await page.click('#update-check');
    await assertText(box, 'Ready: restart to update');
    assert.equal(await figure(box, 'Latest version'), '1.3.0');
    assert.equal(await page.locator('#update-notes').textContent(), 'Faster <b>sync</b>.\nFixes.');
    assert.ok(await page.locator('#update-restart').isVisible());
    await shot(page, '51-update-ready');
    await page.setViewportSize({ width: 360, height: 780 });
    await page.locator('#update-form').scrollIntoViewIfNeeded();
    await shot(page, '51-phone-update-ready', false);
    await page.setViewportSize({ width: 1366, height: 768 });

    const restarts = await standIn(page, '**/api/quorvi/restart-update', [409, { ok: false, error: 'No update is ready to install.' }],
      [200, { ok: true, message: 'Installing v1.3.0 and restarting.' }]);
    await page.click('#update-restart');
    await assertText(alertOf(form), 'No update is ready to install.');
    assert.equal(await alertOf(form).getAttribute('class'), 'msg error');

    await page.evaluate(() => { window.zcBeforeRestart = true; });
    await page.click('#update-restart');
    await assertText(alertOf(form), 'Installing v1.3.0 and restarting. This page reloads when the workstation is back.');
    down = true;
    await page.waitForTimeout(2500);
    assert.equal(await page.evaluate(() => window.zcBeforeRestart), true, 'no reload while the workstation is away');
    const reloaded = page.waitForEvent('load');
    version = '1.3.0';
    update = { ...update, status: 'up_to_date', currentVersion: '1.3.0', readyToRestart: false };
    down = false;
    await reloaded;
    await page.locator('html[data-ready="1"]').waitFor();
    assert.equal(await page.evaluate(() => window.zcBeforeRestart), undefined, 'the page loaded afresh');
    assert.equal(restarts.length, 2);
    await page.unrouteAll();
    assert.deepEqual(problems.filter(p => !/status of 409|ERR_FAILED/.test(p)), []);
    problems.length = 0;
  });

  it('keeps weigh-ins on the phone while the workstation is away and sends them once when it answers', async () => {
    const phone = await openBrowser({ viewport: { width: 360, height: 780 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    try {
      const { page, problems } = phone;
      assert.equal((await api('/api/farmer', { farmerNo: 'Q100', fullName: 'Akinyi Queue' })).status, 200);
      const exported = page.waitForResponse('**/api/quorvi/sync/export');
      await open(page, 'weigh', '127.0.0.2');  // a phone on the Wi-Fi
      assert.equal((await exported).status(), 200, 'the ledger is kept for working away from the workstation');
      // The first weigh-in reaches the workstation but its answer is lost; the second never leaves.
      const direct = [];
      await page.route('**/api/weigh-in', async route => {
        direct.push(route.request().headers()['x-action-id']);
        if (direct.length === 1) await route.fetch();
        return route.abort();
      });
      const form = page.locator('#weigh-form');
      for (const [gross, waiting] of [['12.5', '1 waiting'], ['8', '2 waiting']]) {
        await page.locator('#weigh-farmer').fill('Q100');
        await page.locator('#weigh-farmer-list li', { hasText: 'Q100' }).tap();
        await page.fill('#weigh-gross', gross);
        await page.locator('#weigh-submit').tap();
        await assertText(alertOf(form), 'Saved on this phone; will be sent when the workstation is reachable (' + waiting + ').');
      }
      assert.equal(await page.locator('#queue-badge').textContent(), '2 entries waiting');
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth) <= 0, 'no wider than the phone');
      await shot(page, '52-phone-queued', false);

      // The page opened again while the workstation is away works from the kept ledger.
      await page.route('**/api/state*', route => route.abort());
      await page.route('**/api/quorvi/sync/export', route => route.abort());
      await page.reload();
      await page.locator('html[data-ready="1"]').waitFor();
      await assertText(page.locator('#banner-text'), /Showing the ledger as it was at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\./);
      await page.locator('#weigh-farmer').fill('Q100');
      await assertText(page.locator('#weigh-farmer-list li'), 'Akinyi Queue');
      assert.equal(await page.locator('#queue-badge').textContent(), '2 entries waiting');
      await page.unroute('**/api/state*');
      await page.unroute('**/api/quorvi/sync/export');
      await page.unroute('**/api/weigh-in');

      await page.route('**/api/quorvi/sync/import', route => route.abort());
      await page.evaluate(() => window.dispatchEvent(new Event('online')));
      await page.waitForTimeout(500);
      assert.equal(await page.locator('#queue-badge').textContent(), '2 entries waiting', 'a failed import keeps the queue');
      await page.unroute('**/api/quorvi/sync/import');

      // The workstation's own import: the weigh-in whose answer was lost is recognised by its id.
      const imported = page.waitForRequest('**/api/quorvi/sync/import');
      await page.evaluate(() => window.dispatchEvent(new Event('online')));
      await assertText(page.locator('#queue-note'), 'Sent 2 saved entries to the workstation.');
      assert.ok(await page.locator('#queue-badge').isHidden());
      const sent = (await imported).postDataJSON().actions;
      assert.deepEqual(sent.map(a => [a.method, a.path, a.body.grossWeight]), [['POST', '/api/weigh-in', 12.5], ['POST', '/api/weigh-in', 8]]);
      assert.deepEqual(sent.map(a => a.actionId), direct, 'each queued copy keeps the id its first try carried');
      assert.notEqual(sent[0].actionId, sent[1].actionId);
      assert.ok(sent.every(a => /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(a.actionId)));
      assert.ok(sent.every(a => !('_qrvToken' in a.body)));
      await page.locator('#weigh-rows tr', { hasText: 'Akinyi Queue' }).nth(1).waitFor();
      const { json: after } = await api('/api/state');
      assert.equal(after.recentWeighIns.filter(w => w.farmerName === 'Akinyi Queue').length, 2, 'posted once each');

      // A refused entry leaves the phone too, and the clerk is told where to look.
      await page.route('**/api/weigh-in', route => route.abort());
      await page.locator('#weigh-farmer').fill('Q100');
      await page.locator('#weigh-farmer-list li', { hasText: 'Q100' }).tap();
      await page.fill('#weigh-gross', '3');
      await page.locator('#weigh-submit').tap();
      await assertText(page.locator('#queue-badge'), '1 entry waiting');
      await page.unroute('**/api/weigh-in');
      await standIn(page, '**/api/quorvi/sync/import', [200, { ok: true, appliedCount: 0, duplicateCount: 0, rejectedCount: 1,
        results: [{ actionId: await page.evaluate(() => JSON.parse(localStorage.getItem('quorvi-offline-queue'))[0].actionId),
          outcome: 'rejected', status: 400, error: 'Refused.' }] }]);
      await page.evaluate(() => window.dispatchEvent(new Event('online')));
      await assertText(page.locator('#queue-note'), '1 refused — see Team sync on the workstation.');
      assert.ok(await page.locator('#queue-badge').isHidden());
      assert.equal(await page.evaluate(() => QuorviOffline.waiting()), 0);
      await shot(page, '53-phone-sent', false);
      assert.deepEqual(problems.filter(p => !/ERR_FAILED/.test(p)), []);
    } finally {
      await closeBrowser(phone);
    }
  });
});
