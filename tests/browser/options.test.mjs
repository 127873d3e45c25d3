// The options window in headless Chromium against the real program (argument 1: mailserver) on
// a data folder of its own, as an administrator uses Tools > Options: a domain, a mailbox with
// a password and an alias added and committed with OK, then Python's smtplib and poplib show
// that the running server serves them at once; a rename that the messages follow, a delete,
// Apply, and a Cancel that leaves every file as it was.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  assertNothingRefused, firstConfiguration, ITEM, loadChromium, peer, screenshot,
  waitPage as waitIn, withTimeout,
  chooseTab,
} from './harness.mjs';
import {
  dialog, openOptions as openOptionsFrom, pressOk, startOnDataFolder, stopOnDataFolder, tab,
} from './options_window.mjs';

const chromium = await loadChromium();

const FILES = {
  ...firstConfiguration('  <sendtype>1</sendtype>'),
  'Aliases.xml': ITEM('  <alias>postmaster</alias>\n  <amailboxname>alice</amailboxname>'),
  'IpRulesSMTP.xml': `<?xml version="1.0"?>\n<queue>\n${[['Allow Relaying', '127.0.0.1', '127.0.0.255'],
    ['Blocked', '10.0.0.0', '10.255.255.255']].map(([kind, from, to]) =>
    `<item>\n  <allowstr>${kind}</allowstr>\n  <startipstr>${from}</startipstr>\n  <endipstr>${to}</endipstr>\n</item>\n`).join('')}</queue>\n`,
};
const PASSWORD = 'Bob\'s 7 secret Words';

let run, data, program, browser, page, main, smtpPort, popPort;

const waitPage = (what, fn, arg) => waitIn(page, what, fn, arg);
const windowOf = (procedure) => page.locator(`section.win[data-procedure="${procedure}"]`);
const options = () => windowOf('ToolsOptions');
const rowsOf = (win, use) => win.locator(`[data-use="${use}"] tbody tr`);
const cellTexts = async (win, use) => (await rowsOf(win, use).allTextContents()).map((t) => t.trim());

function dataFiles() {
  const out = {};
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.xml$/.test(e.name) && !p.includes(`${path.sep}Logs${path.sep}`) &&
        !/^(Stats|Info)\.xml$/.test(e.name)) out[path.relative(data, p)] = fs.readFileSync(p, 'latin1');
    }
  };
  walk(data);
  return out;
}

const openOptions = () => openOptionsFrom(main);

before(async () => {
  run = await startOnDataFolder(chromium, process.argv[2], FILES, 'console-options-', ['SMTP', 'POP3']);
  ({ data, program, browser, page, main } = run);
  smtpPort = run.ports.SMTP;
  popPort = run.ports.POP3;
});

after(async () => {
  await stopOnDataFolder(run);
});

test('Tools > Options opens on the Info tab with its nine tabs', async () => {
  const win = await openOptions();
  assert.equal(await win.locator('.titlebar .title').textContent(),
    'Tarnbeck Devev Udizev - Tools Options');
  assert.deepEqual(await win.locator('[data-use="?TabWholeLot"] > .tabstrip .tab').allTextContents(),
    ['Info', 'Connection', 'Send', 'Collect', 'Domains', 'MailBoxes', 'Aliases',
      'IP Address Filter', 'Extra']);
  assert.equal(await win.locator('[data-use="?TabWholeLot"] > .tabstrip .tab[aria-selected="true"]')
    .textContent(), 'Info');
  assert.match(await win.locator('[data-use="?VERSION"]').textContent(), /^Version .+ \(build \d+\)$/);
  // This build names no web address, mail address or numbers: no empty contact lines show.
  for (const use of ['?WebPrompt', '?EmailPrompt', '?TelPrompt', '?FaxPrompt'])
    assert.equal(await win.locator(`[data-use="${use}"]`).isVisible(), false, use);
  assert.equal(await win.locator('[data-use="?LogoCompany"] img').isVisible(), true);
  await screenshot(win, 'options-info');
  // The other tabs show their controls from the working copies: the send tab with its own
  // tabs inside, the relay password masked and never in the page.
  await tab(win, 'Send');
  assert.equal(await win.locator('[data-use="?DupOptions:PostMasterEmail"]').inputValue(),
    'postmaster@example.org');
  // The send settings show for relay sending only while it is chosen.
  await win.locator('[data-use="?SendType:Radio1:3"]').check();
  await win.locator('[data-use="?DupOptions:SendRelayPassword"]').waitFor({ state: 'visible' });
  assert.equal(await win.locator('[data-use="?DupOptions:SendRelayPassword"]').getAttribute('type'),
    'password');
  await screenshot(win, 'options-send');
  await win.locator('[data-use="?SendType:Radio1"]').check();
  await win.locator('[data-use="?SheetSendSettings"]').waitFor({ state: 'hidden' });
  for (const [name, file] of [['Connection', 'connection'], ['Collect', 'collect'], ['Extra', 'extra']]) {
    await tab(win, name);
    await screenshot(win, `options-${file}`);
  }
  await tab(win, 'IP Address Filter');
  // The rule list sorts ascending at the first click on a header, descending at the second.
  const from = async () => (await win.locator('[data-use="?SMTPIPqList"] tbody tr td:nth-child(2)')
    .allTextContents());
  const header = win.locator('[data-use="?SMTPIPqList"] th').nth(1);
  // Its arrows: down for the first direction, up for the second.
  for (const [arrow, rows] of [['down', ['10.0.0.0', '127.0.0.1']], ['up', ['127.0.0.1', '10.0.0.0']]]) {
    await header.click();
    await waitPage(`the From header shows the ${arrow} arrow`, (a) =>
      document.querySelectorAll('[data-use="?SMTPIPqList"] th')[1]?.classList.contains(`sorted-${a}`), arrow);
    assert.deepEqual(await from(), rows);
  }
  await chooseTab(win.locator('[data-use="?SheetIPFilter"] .tab', { hasText: 'POP Server' }));
  await win.locator('[data-use="?POPIPqList"]').waitFor({ state: 'visible' });
  assert.deepEqual(await cellTexts(win, '?POPIPqList'), ['Allowed127.0.0.1127.255.255.255']);
  await screenshot(win, 'options-ip');
  // Insert on an empty list opens its New dialog; Delete there does nothing.
  await tab(win, 'Domains');
  const domains = win.locator('[data-use="?DomainsqList"]');
  await domains.waitFor({ state: 'visible' });
  await domains.press('Insert');
  const d = windowOf('UpdateDomain');
  await d.waitFor();
  await d.locator('[data-use="?ButtonCancel"]').click();
  await d.waitFor({ state: 'detached' });
  await domains.press('Delete');
  assert.equal(await rowsOf(win, '?DomainsqList').count(), 0);
  await assertNothingRefused(browser);
});

test('a domain, a mailbox with a password and an alias, committed with OK, are served at once', async () => {
  const win = options();
  await tab(win, 'Domains');
  let d = await dialog(win, '?DomNew', 'UpdateDomain');
  const domain = d.locator('[data-use="?Domain"]');
  assert.equal(await domain.inputValue(), '<Enter domain>');
  await domain.fill('Example.NET');
  await pressOk(d);
  await waitPage('the domain is listed in lower case', () =>
    [...document.querySelectorAll('[data-use="?DomainsqList"] tbody tr')].some((r) => r.textContent.trim() === 'example.net'));

  await tab(win, 'MailBoxes');
  d = await dialog(win, '?MailBoxesNew', 'UpdateMailBox');
  await d.locator('[data-use="?MailBoxName"]').fill('Bob');
  const password = d.locator('[data-use="?Password"]');
  assert.equal(await password.getAttribute('type'), 'password');
  await password.fill(PASSWORD);
  await d.locator('[data-use="?AutoResponseSubject"]').click();  // the password goes out now
  // The program never sends a password back to the page.
  await waitPage('the password is set', () =>
    document.querySelector('section.win[data-procedure="UpdateMailBox"] [data-use="?Password"]').placeholder !== '');
  const state = await page.evaluate(async () => (await fetch('/api/state?since=-1', { headers: { 'X-Console-Key': sessionStorage.getItem('consoleKey') } })).text());
  assert.ok(!state.includes('Bob\'s 7 secret') && !state.includes('a long password'), 'no password in the snapshot');
  await screenshot(d, 'options-mailbox-dialog');
  await pressOk(d);
  await waitPage('bob is listed after the outbox', () =>
    document.querySelectorAll('[data-use="?MailBoxesqList"] tbody tr')[1]?.textContent.trim() === 'bob');
  assert.ok(fs.statSync(path.join(data, 'MailBoxes', 'bob')).isDirectory(), 'its folder is made at once');
  await screenshot(win, 'options-mailboxes');

  await tab(win, 'Aliases');
  d = await dialog(win, '?AliasesNew', 'UpdateAlias');
  await d.locator('[data-use="?Alias"]').fill('Robert@Example.net');
  const external = d.locator('[data-use="?ExternalAddress"]');
  await d.locator('[data-use="?ComboAliasMailBoxName"]').selectOption({ label: ' outbox' });
  await waitPage('the outbox enables the external address', () =>
    !document.querySelector('section.win[data-procedure="UpdateAlias"] [data-use="?ExternalAddress"]').disabled);
  await d.locator('[data-use="?ComboAliasMailBoxName"]').selectOption({ label: 'bob' });
  await waitPage('a mailbox disables it', () =>
    document.querySelector('section.win[data-procedure="UpdateAlias"] [data-use="?ExternalAddress"]').disabled);
  assert.equal(await external.isDisabled(), true);
  await pressOk(d);
  await waitPage('the alias is listed', () =>
    [...document.querySelectorAll('[data-use="?AliasesqList"] tbody tr')].some((r) => /robert@example\.net\s*bob/.test(r.textContent)));

  // Nothing reaches the files before OK.
  assert.doesNotMatch(fs.readFileSync(path.join(data, 'Aliases.xml'), 'latin1'), /robert/);
  await win.locator('[data-use="?OK"]').click();
  await win.waitFor({ state: 'detached' });
  assert.match(fs.readFileSync(path.join(data, 'Domains.xml'), 'latin1'), /<domain>example\.net<\/domain>/);
  assert.match(fs.readFileSync(path.join(data, 'Aliases.xml'), 'latin1'), /<alias>robert@example\.net<\/alias>/);
  const boxes = fs.readFileSync(path.join(data, 'MailBoxes.xml'), 'latin1');
  assert.match(boxes, /<mailboxname>bob<\/mailboxname>/);
  assert.doesNotMatch(program.output(), /7 secret/, 'the password is in no log');

  assert.deepEqual(peer('send', smtpPort, 'carol@example.com', 'robert@example.net', 'Hello Bob'), { ok: true });
  assert.deepEqual(peer('pop', popPort, 'bob', PASSWORD), { ok: true, subjects: ['Hello Bob'] });
  await assertNothingRefused(browser);
});

test('a rename is carried out at once: the messages and the alias follow the mailbox', async () => {
  const win = await openOptions();
  await tab(win, 'MailBoxes');
  await rowsOf(win, '?MailBoxesqList').filter({ hasText: 'bob' }).click();
  const d = await dialog(win, '?MailBoxesProperties', 'UpdateMailBox');
  assert.equal(await d.locator('[data-use="?MailBoxName"]').inputValue(), 'bob');
  await d.locator('[data-use="?MailBoxName"]').fill('Robert');
  await pressOk(d);
  await waitPage('robert is listed', () =>
    [...document.querySelectorAll('[data-use="?MailBoxesqList"] tbody tr')].some((r) => r.textContent.trim() === 'robert'));
  assert.equal(await win.locator('[data-use="?MAILBOXESWARNING"]').textContent(), '');
  // Saved at once: the Cancel below keeps it.
  await win.locator('[data-use="?Cancel"]').click();
  await win.waitFor({ state: 'detached' });
  assert.ok(!fs.existsSync(path.join(data, 'MailBoxes', 'bob')));
  assert.equal(fs.readdirSync(path.join(data, 'MailBoxes', 'robert')).filter((f) => /\.eml$/.test(f)).length, 1);
  assert.match(fs.readFileSync(path.join(data, 'Aliases.xml'), 'latin1'), /<amailboxname>robert<\/amailboxname>/);
  assert.deepEqual(peer('pop', popPort, 'robert', PASSWORD), { ok: true, subjects: ['Hello Bob'] });
  assert.equal(peer('pop', popPort, 'bob', PASSWORD).ok, false);
  assert.deepEqual(peer('send', smtpPort, 'carol@example.com', 'robert@example.net', 'Second'), { ok: true });
  assert.deepEqual(peer('pop', popPort, 'robert', PASSWORD), { ok: true, subjects: ['Hello Bob', 'Second'] });
  await assertNothingRefused(browser);
});

test('the alias list sorts by the header clicked: descending first, then turning round', async () => {
  const win = await openOptions();
  await tab(win, 'Aliases');
  const header = win.locator('[data-use="?AliasesqList"] th').first();
  const aliases = async () => (await rowsOf(win, '?AliasesqList').allTextContents())
    .map((t) => t.split(/\s+/)[0]);
  for (const [order, arrow] of [['descending', 'down'], ['ascending', 'up'], ['descending', 'down']]) {
    await header.click();
    await waitPage(`the Alias header shows the ${arrow} arrow`, (a) =>
      document.querySelector('[data-use="?AliasesqList"] th')?.classList.contains(`sorted-${a}`), arrow);
    const names = await aliases();
    const sorted = [...names].sort();
    assert.deepEqual(names, order === 'ascending' ? sorted : sorted.reverse());
  }
  await screenshot(win, 'options-aliases-sorted');
  // A sort alone changes nothing on disk.
  const before = fs.readFileSync(path.join(data, 'Aliases.xml'), 'latin1');
  await win.locator('[data-use="?OK"]').click();
  await win.waitFor({ state: 'detached' });
  assert.equal(fs.readFileSync(path.join(data, 'Aliases.xml'), 'latin1'), before);
  await assertNothingRefused(browser);
});

test('Cancel leaves every file as it was', async () => {
  const before = dataFiles();
  const win = await openOptions();
  await tab(win, 'Domains');
  const d = await dialog(win, '?DomNew', 'UpdateDomain');
  await d.locator('[data-use="?Domain"]').fill('dropped.example');
  await pressOk(d);
  await tab(win, 'Extra');
  await chooseTab(win.locator('[data-use="?Sheet4"] .tab', { hasText: 'Advanced' }));
  await win.locator('[data-use="?DupOptions:SMTPServerPort"]').fill('2525');
  await win.locator('[data-use="?Cancel"]').click();
  await win.waitFor({ state: 'detached' });
  assert.deepEqual(dataFiles(), before);
  await assertNothingRefused(browser);
});

test('deleting mailboxes: refused while messages are there; Apply keeps the window open', async () => {
  const win = await openOptions();
  await tab(win, 'MailBoxes');
  // A new one to delete, and one with a message that stays.
  let d = await dialog(win, '?MailBoxesNew', 'UpdateMailBox');
  await d.locator('[data-use="?MailBoxName"]').fill('temp');
  await pressOk(d);
  await win.locator('[data-use="?Apply"]').click();
  await withTimeout((async () => {
    while (!/<mailboxname>temp</.test(fs.readFileSync(path.join(data, 'MailBoxes.xml'), 'latin1')))
      await new Promise((r) => setTimeout(r, 50));
  })(), 10000, 'Apply saved the new mailbox');
  assert.equal(await win.isVisible(), true);

  await tab(win, 'Aliases');
  await rowsOf(win, '?AliasesqList').filter({ hasText: 'robert@example.net' }).click();
  await win.locator('[data-use="?AliasesDelete"]').click();
  await tab(win, 'MailBoxes');
  const list = win.locator('[data-use="?MailBoxesqList"]');
  await rowsOf(win, '?MailBoxesqList').filter({ hasText: 'robert' }).click();
  await list.press('Delete');
  await waitPage('the delete is refused', () =>
    document.querySelector('[data-use="?MAILBOXESWARNING"]').textContent ===
      'Error deleting directory first delete emails off disk');
  await screenshot(win, 'options-delete-refused');
  await rowsOf(win, '?MailBoxesqList').filter({ hasText: 'temp' }).click();
  await win.locator('[data-use="?MailBoxesDelete"]').click();
  await waitPage('temp is gone from the list', () =>
    ![...document.querySelectorAll('[data-use="?MailBoxesqList"] tbody tr')].some((r) => r.textContent.trim() === 'temp'));
  assert.ok(!fs.existsSync(path.join(data, 'MailBoxes', 'temp')), 'its folder is removed');
  await win.locator('[data-use="?OK"]').click();
  await win.waitFor({ state: 'detached' });
  assert.doesNotMatch(fs.readFileSync(path.join(data, 'MailBoxes.xml'), 'latin1'), /temp/);
  assert.doesNotMatch(fs.readFileSync(path.join(data, 'Aliases.xml'), 'latin1'), /robert@example\.net/);
  await assertNothingRefused(browser);
});

test('every tab shows its pictures, texts and tips as the administrator sees them', async () => {
  const win = await openOptions();
  // The two pictures beside the heading, drawn (not placeholders: screenshot checks that).
  for (const use of ['?Image3', '?Image4'])
    assert.equal(await win.locator(`[data-use="${use}"] img`).isVisible(), true, use);
  const tip = (use) => win.locator(`[data-use="${use}"]`).getAttribute('title');
  await tab(win, 'Connection');
  // Dial-up: its entry, login and schedule.
  await win.locator('[data-use="?gConnectionType:Radio2"]').check();
  await win.locator('[data-use="?ScheduleQList"]').waitFor({ state: 'visible' });
  await screenshot(win, 'options-connection-dialup');
  assert.equal(await tip('?Option3:Radio1'), 'Tick here if you have a permanent connection');
  assert.equal(await tip('?DupOptions:DUN_UserName'), 'Your dial-up login (user) name');
  assert.equal(await tip('?ScheduleNew'), 'Create new entry');
  // A permanent connection shows its own group where the dial-up group was.
  await win.locator('[data-use="?Option3:Radio1"]').check();
  await win.locator('[data-use="?GROUPPERM"]').waitFor({ state: 'visible' });
  assert.equal(await tip('?DupOptions:SendAllowImmediate'),
    'Allows emails received by the SMTP Server that \ngo into the Outbox to be send immediately.');
  await screenshot(win, 'options-connection-permanent');
  await tab(win, 'Send');
  await win.locator('[data-use="?SendType:Radio1:2"]').check();
  await win.locator('[data-use="?DNSqList"]').waitFor({ state: 'visible' });
  assert.equal(await tip('?DNSUp'), 'Move selected entry up the list');
  await screenshot(win, 'options-send-mx');
  for (const [name, shot] of [['Relay Settings', 'relay'], ['Advanced Settings', 'advanced']]) {
    await chooseTab(win.locator('[data-use="?SheetSendSettings"] .tab', { hasText: name }));
    await screenshot(win, `options-send-${shot}`);
  }
  assert.equal(await tip('?DupOptions:SendRelayPort'), 'Port number (usually 25)');
  for (const [name, picture] of [['Domains', '?ImageDomains'], ['MailBoxes', '?ImageMailBoxes'],
    ['Aliases', '?ImageAliases']]) {
    await tab(win, name);
    assert.equal(await win.locator(`[data-use="${picture}"] img`).isVisible(), true, picture);
    await screenshot(win, `options-${name.toLowerCase()}-tab`);
  }
  await tab(win, 'IP Address Filter');
  await win.locator('[data-use="?SMTPIPqList"]').waitFor({ state: 'visible' });
  await screenshot(win, 'options-ip-smtp');
  await tab(win, 'Extra');
  await chooseTab(win.locator('[data-use="?Sheet4"] .tab', { hasText: 'Advanced' }));
  await win.locator('[data-use="?GPFFlagNote"]').waitFor({ state: 'visible' });
  await screenshot(win, 'options-extra-advanced');
  await tab(win, 'MailBoxes');
  const d = await dialog(win, '?MailBoxesNew', 'UpdateMailBox');
  await screenshot(d, 'options-mailbox-dialog-new');
  await d.locator('[data-use="?ButtonCancel"]').click();
  await d.waitFor({ state: 'detached' });
  await win.locator('[data-use="?Cancel"]').click();
  await win.waitFor({ state: 'detached' });
  await assertNothingRefused(browser);
});
