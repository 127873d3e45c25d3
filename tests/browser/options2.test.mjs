// The send and IP filter tabs of the options window in headless Chromium against the real
// program (argument 1: mailserver) on a data folder of its own: relay sending with a login, a
// DNS server added and moved up, the send settings that follow the send type, a postmaster
// address with nothing before its "@" refused at OK; an SMTP rule that blocks this machine's
// loopback addresses, the automatic blocks removed; after OK the files hold the values and
// Python's smtplib is refused by the running SMTP server; a schedule time and a collection
// account saved; the lookup test; a saved thread count beyond the spin kept through OK, and a
// typed port outside 7 to 32767 refused; last, GPF Now: the crash reporter reports the fault and
// the program runs again in the same process (stopped by the test's end), its console offering
// the report.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  assertNothingRefused, firstConfiguration, ITEM, loadChromium, pageHeaders, peer, screenshot, START_WAIT,
  waitPage as waitIn, withTimeout,
  chooseTab,
} from './harness.mjs';
import {
  dialog, openOptions as openOptionsFrom, pressOk, startOnDataFolder, stopOnDataFolder, tab,
} from './options_window.mjs';

const chromium = await loadChromium();

const RULE = (kind, text, ip, count) => `  <disallow>${kind}</disallow>\n  <allowstr>${text}</allowstr>\n` +
  `  <startipstr>${ip}</startipstr>\n  <endipstr>${ip}</endipstr>\n  <autoblockcount>${count}</autoblockcount>\n` +
  // A block set just now, so that the program does not let it expire at start.
  `  <autoblockss2000>${Math.floor(Date.now() / 1000) - 946684800}</autoblockss2000>`;
const FILES = {
  // More sending threads than the spin offers (the engine takes up to 20).
  ...firstConfiguration('  <sendtype>1</sendtype>\n  <sendmaxthreads>12</sendmaxthreads>'),
  'Aliases.xml': ITEM('  <alias>postmaster</alias>\n  <amailboxname>alice</amailboxname>'),
  'Domains.xml': ITEM('  <domain>example.org</domain>'),
  'DNSServers.xml': ITEM('  <dnsserver>192.0.2.53</dnsserver>'),
  'IpRulesSMTP.xml': `<?xml version="1.0"?>\n<queue>\n<item>\n${RULE(3, 'Auto Blocked', '192.0.2.7', 4)}\n` +
    `</item>\n<item>\n${RULE(0, 'Allow Relaying', '10.0.0.1', 0)}\n</item>\n</queue>\n`,
};
const RELAY_PASSWORD = 'relay 5ecret pass';

let run, data, program, browser, page, main, smtpPort;

const waitPage = (what, fn, arg) => waitIn(page, what, fn, arg);
const windowOf = (procedure) => page.locator(`section.win[data-procedure="${procedure}"]`);
const options = () => windowOf('ToolsOptions');
const rowsOf = (win, use) => win.locator(`[data-use="${use}"] tbody tr`);
const cellTexts = async (win, use) => (await rowsOf(win, use).allTextContents()).map((t) => t.trim());
const file = (name) => fs.readFileSync(path.join(data, name), 'latin1');

const openOptions = () => openOptionsFrom(main);

// The tab in front of the send settings sheet ('' when the sheet is hidden).
const sendSheet = () => page.evaluate(() => {
  const sheet = document.querySelector('section.win[data-procedure="ToolsOptions"] [data-use="?SheetSendSettings"]');
  if (!sheet || sheet.offsetParent === null) return '';
  return sheet.querySelector('.tab[aria-selected="true"]')?.textContent.trim() ?? '';
});

before(async () => {
  // The sanitizer leaves faults to the program's crash reporter (GPF Now).
  process.env.ASAN_OPTIONS = `${process.env.ASAN_OPTIONS || ''}:handle_segv=0`;
  run = await startOnDataFolder(chromium, process.argv[2], FILES, 'console-options2-', ['SMTP']);
  ({ data, program, browser, page, main } = run);
  smtpPort = run.ports.SMTP;
});

after(async () => {
  await stopOnDataFolder(run);
});

test('out-of-range values: a saved thread count is shown and kept, a typed port is refused', async () => {
  const saved = file('Options.xml');
  assert.match(saved, /<sendmaxthreads>12<\/sendmaxthreads>/);
  const win = await openOptions();
  assert.equal(await win.locator('[data-use="?DupOptions:SendMaxThreads"]').inputValue(), '12');
  await tab(win, 'Extra');
  await chooseTab(win.locator('[data-use="?Sheet4"] .tab', { hasText: 'Advanced' }));
  const port = win.locator('[data-use="?DupOptions:SMTPServerPort"]');
  assert.equal(await port.inputValue(), '25');
  // The page does not send a port outside 7 to 32767, and the program refuses one sent anyway.
  await port.fill('5');
  await port.press('Tab');
  assert.equal(await port.inputValue(), '25', 'the refused port gives way to the one in use');
  const headers = await pageHeaders(browser, program.origin);
  const [id, feq] = [await win.getAttribute('data-id'), await port.getAttribute('data-feq')];
  for (const value of ['6', '32768']) {
    const r = await fetch(`${program.origin}/api/input`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ window: Number(id), feq: Number(feq), event: 'accepted', value }),
    });
    assert.equal(r.status, 409, value);
  }
  await win.locator('[data-use="?OK"]').click();
  await win.waitFor({ state: 'detached' });
  assert.equal(file('Options.xml'), saved, 'nothing changed, so Options.xml is as it was');
  await assertNothingRefused(browser);
});

test('send tab: relay with a login, a DNS server added and moved up, saved with OK', async () => {
  const win = await openOptions();
  await tab(win, 'Send');
  assert.equal(await sendSheet(), '', 'no sending: the settings sheet is hidden');
  await win.locator('[data-use="?SendType:Radio1:2"]').check();
  await waitPage('MX sending shows the MX tab', () => {
    const s = document.querySelector('[data-use="?SheetSendSettings"]');
    return s.offsetParent !== null && /MX Settings/.test(s.querySelector('.tab[aria-selected="true"]')?.textContent);
  });
  const d = await dialog(win, '?DNSNew', 'UpdateDNS');
  const server = d.locator('[data-use="?DNSServer"]');
  assert.equal(await server.inputValue(), '<Enter IP Address>');
  await server.fill('198.51.100.53');
  await pressOk(d);
  await waitPage('the new server is the last row, chosen', () => {
    const rows = [...document.querySelectorAll('[data-use="?DNSqList"] tbody tr')];
    return rows.length === 2 && rows[1].textContent.trim() === '198.51.100.53';
  });
  await win.locator('[data-use="?DNSUp"]').click();
  await waitPage('it moved up', () =>
    document.querySelector('[data-use="?DNSqList"] tbody tr')?.textContent.trim() === '198.51.100.53');
  await win.locator('[data-use="?DNSUp"]').click();  // on the first row: nothing
  await screenshot(win, 'options2-send-mx');
  assert.deepEqual(await cellTexts(win, '?DNSqList'), ['198.51.100.53', '192.0.2.53']);

  await win.locator('[data-use="?SendType:Radio1:3"]').check();
  await waitPage('relay sending shows the relay tab', () =>
    /Relay Settings/.test(document.querySelector('[data-use="?SheetSendSettings"] .tab[aria-selected="true"]')?.textContent));
  const popServer = win.locator('[data-use="?DupOptions:SendRelayPOPBeforeSMTPServer"]');
  assert.equal(await popServer.isDisabled(), true);
  await win.locator('[data-use="?DupOptions:SendRelayPOPBeforeSMTP"]').check();
  await waitPage('POP before SMTP enables its server', () =>
    !document.querySelector('[data-use="?DupOptions:SendRelayPOPBeforeSMTPServer"]').disabled);
  await win.locator('[data-use="?DupOptions:SendRelayPOPBeforeSMTP"]').uncheck();
  await waitPage('and disables it again', () =>
    document.querySelector('[data-use="?DupOptions:SendRelayPOPBeforeSMTPServer"]').disabled);
  await win.locator('[data-use="?DupOptions:SendRelayServer"]').fill('relay.example.net');
  await win.locator('[data-use="?DupOptions:SendRelayLogin"]').fill('relayuser');
  const password = win.locator('[data-use="?DupOptions:SendRelayPassword"]');
  assert.equal(await password.getAttribute('type'), 'password');
  await password.fill(RELAY_PASSWORD);
  // An address with nothing before the "@" is refused at OK: the window stays with what was
  // typed, and nothing is saved.
  const email = win.locator('[data-use="?DupOptions:PostMasterEmail"]');
  const optionsBefore = file('Options.xml');
  await email.fill('@example.org');
  await win.locator('[data-use="?OK"]').click();
  const refusal = page.locator('.msgbox');
  await refusal.waitFor();
  assert.match((await refusal.locator('.msgtext').textContent()).trim(),
    /^The postmaster address "@example\.org" has nothing before the "@"\. .*Your changes have NOT been saved\.$/);
  await refusal.locator('button', { hasText: 'OK' }).click();
  await refusal.waitFor({ state: 'detached' });
  assert.equal(await win.isVisible(), true, 'the options window stays open');
  assert.equal(await email.inputValue(), '@example.org');
  assert.equal(file('Options.xml'), optionsBefore);
  // The postmaster's description follows the address when the address is entered.
  await email.fill('admin@example.org');
  await email.press('Tab');
  await waitPage('the description is the address', () =>
    document.querySelector('[data-use="?DupOptions:PostMasterName"]').value === 'admin@example.org');
  await screenshot(win, 'options2-send-relay');
  const state = await page.evaluate(async () => (await fetch('/api/state?since=-1', { headers: { 'X-Console-Key': sessionStorage.getItem('consoleKey') } })).text());
  assert.ok(!state.includes('5ecret'), 'the relay password is not in the snapshot');
  await win.locator('[data-use="?OK"]').click();
  await win.waitFor({ state: 'detached' });

  const opts = file('Options.xml');
  assert.match(opts, /<sendtype>3<\/sendtype>/);
  assert.match(opts, /<sendrelayserver>relay\.example\.net<\/sendrelayserver>/);
  assert.match(opts, /<sendrelaylogin>relayuser<\/sendrelaylogin>/);
  assert.match(opts, /<postmastername>admin@example\.org<\/postmastername>/);
  assert.match(file('DNSServers.xml'), /198\.51\.100\.53[\s\S]*192\.0\.2\.53/);
  assert.doesNotMatch(program.output(), /5ecret/, 'the relay password is in no log');
  await assertNothingRefused(browser);
});

test('IP filter: a rule that blocks loopback callers, automatic blocks removed; OK makes the SMTP port refuse', async () => {
  assert.deepEqual(peer('send', smtpPort, 'carol@example.com', 'alice@example.org', 'Before'), { ok: true });
  const win = await openOptions();
  await tab(win, 'IP Address Filter');
  await waitPage('the two rules are listed', () =>
    document.querySelectorAll('[data-use="?SMTPIPqList"] tbody tr').length === 2);
  // A typo in an address is refused in the dialog, which stays open with what was typed;
  // Cancel adds nothing.
  let d = await dialog(win, '?SMTPIPNew', 'UpdateIPFilter');
  assert.equal(await d.locator('[data-use="?AllowCombo"]').inputValue(), 'Incoming Only', 'a new rule is "Incoming Only"');
  await d.locator('[data-use="?gmd:StartIP"]').fill('127.0.0.1');
  await d.locator('[data-use="?gmd:EndIP"]').fill('127.0.0.2x');
  await d.locator('[data-use="?ButtonOK"]').click();
  await waitPage('the typo is refused in the dialog', () =>
    /"127\.0\.0\.2x" is not an IP address/.test(document.querySelector(
      'section.win[data-procedure="UpdateIPFilter"] [data-use="?RefusedEntry"]')?.textContent));
  assert.equal(await d.locator('[data-use="?gmd:EndIP"]').inputValue(), '127.0.0.2x');
  await d.locator('[data-use="?ButtonCancel"]').click();
  await d.waitFor({ state: 'detached' });
  assert.equal(await rowsOf(win, '?SMTPIPqList').count(), 2);

  d = await dialog(win, '?SMTPIPNew', 'UpdateIPFilter');
  await d.locator('[data-use="?gmd:StartIP"]').fill('127.0.0.0');
  await d.locator('[data-use="?gmd:EndIP"]').fill('127.0.0.255');
  await d.locator('[data-use="?AllowCombo"]').selectOption({ label: 'Blocked' });
  await pressOk(d);
  await waitPage('the blocking rule is listed', () =>
    [...document.querySelectorAll('[data-use="?SMTPIPqList"] tbody tr')].some((r) => /Blocked\s*127\.0\.0\.0\s*127\.0\.0\.255/.test(r.textContent)));
  await win.locator('[data-use="?ButtonDeleteAutoBlocks"]').click();
  await waitPage('the automatic block is gone', () =>
    ![...document.querySelectorAll('[data-use="?SMTPIPqList"] tbody tr')].some((r) => /Auto Blocked/.test(r.textContent)));
  await screenshot(win, 'options2-ip');
  // Nothing is refused before OK.
  assert.deepEqual(peer('send', smtpPort, 'carol@example.com', 'alice@example.org', 'Still'), { ok: true });
  await win.locator('[data-use="?OK"]').click();
  await win.waitFor({ state: 'detached' });

  const rules = file('IpRulesSMTP.xml');
  assert.match(rules, /127\.0\.0\.255/);
  assert.match(rules, /10\.0\.0\.1/);
  assert.doesNotMatch(rules, /192\.0\.2\.7/);
  const refused = peer('send', smtpPort, 'carol@example.com', 'alice@example.org', 'After');
  assert.equal(refused.ok, false, JSON.stringify(refused));
  await assertNothingRefused(browser);
});

test('connection and collect tabs: a schedule time and a collection account, saved with OK', async () => {
  const win = await openOptions();
  await tab(win, 'Connection');
  // A permanent connection (as configured): its group, none of the dial-up entry's.
  const shown = (use) => win.locator(`[data-use="${use}"]`).isVisible();
  await win.locator('[data-use="?GROUPPERM"]').waitFor({ state: 'visible' });
  assert.deepEqual([await shown('?GROUPDIALUP'), await shown('?GroupLogin')], [false, false]);
  // Dial-up: the dial-up, login and schedule groups, no permanent-connection group.
  await win.locator('[data-use="?gConnectionType:Radio2"]').check();
  await win.locator('[data-use="?GROUPDIALUP"]').waitFor({ state: 'visible' });
  assert.equal(await shown('?GroupLogin'), true);
  assert.equal(await shown('?GROUPPERM'), false);
  await win.locator('[data-use="?NewDunEntry"]').click();
  const box = page.locator('.msgbox');
  await box.waitFor();
  assert.match(await box.locator('.msgtext').textContent(), /pppd peers file/);
  await box.locator('button', { hasText: 'OK' }).click();
  await box.waitFor({ state: 'detached' });
  let d = await dialog(win, '?ScheduleNew', 'UpdateSchedule');
  const time = d.locator('[data-use="?Time"]');
  assert.equal(await time.inputValue(), '09:00');
  assert.equal(await d.locator('[data-use="?Sunday"]').isChecked(), true);
  await time.fill('13:30');
  await d.locator('[data-use="?Sunday"]').uncheck();
  await screenshot(d, 'options2-schedule-dialog');
  await pressOk(d);
  await waitPage('the time is listed', () =>
    [...document.querySelectorAll('[data-use="?ScheduleQList"] tbody tr')].some((r) => /13:30/.test(r.textContent)));
  await screenshot(win, 'options2-connection');

  await tab(win, 'Collect');
  await win.locator('[data-use="?CollectType:Radio2"]').check();
  await win.locator('[data-use="?GROUPPOPSERVERSETTINGS"]').waitFor({ state: 'visible' });
  d = await dialog(win, '?CollectsNew', 'UpdateCollect');
  assert.equal(await d.locator('[data-use="?server"]').inputValue(), '<Enter details>');
  assert.equal(await d.locator('[data-use="?port"]').inputValue(), '110');
  assert.equal(await d.locator('[data-use="?BatchSize"]').isDisabled(), true);
  await d.locator('[data-use="?server"]').fill('pop.example.net');
  await d.locator('[data-use="?username"]').fill('remoteuser');
  assert.equal(await d.locator('[data-use="?password"]').getAttribute('type'), 'password');
  await d.locator('[data-use="?password"]').fill('collect 5ecret');
  await d.locator('[data-use="?UseBatch"]').check();
  await waitPage('batches on fill their limits', () =>
    document.querySelector('section.win[data-procedure="UpdateCollect"] [data-use="?BatchSize"]').value === '50');
  assert.equal(await d.locator('[data-use="?BatchBytes"]').inputValue(), '500000');
  await screenshot(d, 'options2-collect-dialog');
  await pressOk(d);
  await waitPage('the account is listed', () =>
    [...document.querySelectorAll('[data-use="?CollectsqList"] tbody tr')].some((r) => /pop\.example\.net\s*remoteuser/.test(r.textContent)));
  await screenshot(win, 'options2-collect');
  await win.locator('[data-use="?OK"]').click();
  await win.waitFor({ state: 'detached' });
  assert.match(file('POPCollects.xml'), /<cserver>pop\.example\.net<\/cserver>/);
  assert.match(file('POPCollects.xml'), /<cbatchsize>50<\/cbatchsize>/);
  assert.match(file('ScheduleDialUp.xml'), /<sunday>0<\/sunday>/);
  assert.match(file('Options.xml'), /<collecttype>2<\/collecttype>/);
  assert.doesNotMatch(program.output(), /5ecret/);
  await assertNothingRefused(browser);
});

test('extra tab: the lookup test shows where an address goes', async () => {
  const win = await openOptions();
  await tab(win, 'Extra');
  await win.locator('[data-use="?LookUp1"]').fill('alice@example.org');
  await win.locator('[data-use="?Lookup"]').click();
  await waitPage('the lookup answers', () =>
    /1: alice \(\)/.test(document.querySelector('section.win[data-procedure="ToolsOptions"] [data-use="?Feedback"]').value));
  await win.locator('[data-use="?LookUp1"]').fill('nobody@elsewhere.example');
  await win.locator('[data-use="?Lookup2"]').click();
  await waitPage('an address nothing local matches', () =>
    /Ignored[\s\S]*Nothing found \(notDone = 0\)/.test(document.querySelector('section.win[data-procedure="ToolsOptions"] [data-use="?Feedback"]').value));
  await screenshot(win, 'options2-lookup');
  await chooseTab(win.locator('[data-use="?Sheet4"] .tab', { hasText: 'Advanced' }));
  // A listen address the server could not open goes back to the one in use.
  const listen = win.locator('[data-use="?SMTPIPList"] input, input[data-use="?SMTPIPList"]').first();
  await listen.fill('localhost');
  await listen.press('Tab');
  const box = page.locator('.msgbox');
  await box.waitFor();
  assert.match(await box.locator('.msgtext').textContent(), /"localhost" is not an address/);
  await box.locator('button', { hasText: 'OK' }).click();
  await box.waitFor({ state: 'detached' });
  // OK keeps the address in use.
  await win.locator('[data-use="?OK"]').click();
  await win.waitFor({ state: 'detached' });
  assert.match(file('Options.xml'), /<smtpserverip>127\.0\.0\.1<\/smtpserverip>/);
  assert.doesNotMatch(file('Options.xml'), /serverip>localhost/);
  await assertNothingRefused(browser);
});

// Last: it takes the program down. The report is made by a fresh run of the program in the same
// process, which then starts again; the test's end stops that process.
test('extra tab: GPF Now raises a fault that the crash reporter reports', async () => {
  const win = await openOptions();
  await tab(win, 'Extra');
  await chooseTab(win.locator('[data-use="?Sheet4"] .tab', { hasText: 'Advanced' }));
  await screenshot(win, 'options2-gpf');
  const said = program.output().length;
  const report = path.join(data, 'Logs', 'crash.log');
  await win.locator('[data-use="?ButtonGPF"]').click();
  const text = await withTimeout((async () => {
    for (;;) {
      if (fs.existsSync(report) && /RaiseAccessViolation/.test(file('Logs/crash.log'))) return file('Logs/crash.log');
      await new Promise((r) => setTimeout(r, 100));
    }
  })(), START_WAIT, 'the crash report');
  assert.match(text, /\nReported error : EXCEPTION_ACCESS_VIOLATION - Error writing data at : 0+h\n/);
  assert.match(text, /\nError at address : [0-9A-F]+h  Line=\d+  Proc=crashreport::RaiseAccessViolation\(\)/);
  await withTimeout((async () => {
    while (!/Console: http:/.test(program.output().slice(said))) await new Promise((r) => setTimeout(r, 100));
  })(), START_WAIT, 'the program running again');
  assert.equal(program.child.exitCode, null, 'the same process runs on');
  // The console of the program running again offers the report.
  await page.goto(program.output().slice(said).match(/Console: (http:\S+)/)[1]);
  const message = windowOf('ThreadedMessage');
  await message.waitFor();
  assert.match(await message.locator('[data-use="?OurMessage"]').inputValue(), /The program stopped after a fault on \d{4}-\d\d-\d\d at [\d:]+\. The report is kept in .*\/Logs\/crash\.log and was mailed to the postmaster \(mailbox alice\)\./);
  await screenshot(message, 'options2-crash-report');
});
