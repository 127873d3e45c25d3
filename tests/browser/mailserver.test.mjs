// The web console in headless Chromium against the real program (argument 1: mailserver),
// started on a data folder of its own with the README's first configuration: the main window
// and its tray badge, a command and its log line, the program's messages and windows on other
// threads, the refusals, and the end from the File menu.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {
  assertNothingRefused, checkForeignPost, checkTokenRefused, firstConfiguration, ITEM, loadChromium,
  openBrowser, screenshot, startProgram, stopProgram, waitPage as waitIn, withTimeout,
  chooseTab, programEnd
} from './harness.mjs';

const chromium = await loadChromium();

const APPNAME = 'Tarnbeck Devev Udizev';
// The README's first configuration, sending through a relay on loopback so that the Send
// command is offered (nothing is sent: the outbox is empty).
const FILES = {
  ...firstConfiguration('  <sendtype>3</sendtype>\n  <sendrelayserver>127.0.0.1</sendrelayserver>'),
  'Domains.xml': ITEM('  <domain>example.org</domain>'),
};

let work;     // the working folder (the program writes its settings file there)
let taken;    // a listener on the port the POP3 server is told to use
let program;  // the running mailserver
let browser;  // { context, page, refused }
let page;
let main;     // the main window's frame

const waitPage = (what, fn, arg) => waitIn(page, what, fn, arg);
const windowOf = (procedure) => page.locator(`section.win[data-procedure="${procedure}"]`);
const SUMMARY = 'section.win[data-procedure="Main"] [data-use="?GLOBALLOGDATA"]';
const PRESSED = / Process All -> Send Emails$/;

async function summaryLines() {
  const text = await main.locator('[data-use="?GLOBALLOGDATA"]').inputValue();
  return text.split(/\r?\n/).filter((l) => PRESSED.test(l)).length;
}
function summaryHas(n) {
  return waitPage(`the transaction summary has ${n} "Process All" lines`, ([sel, re, count]) =>
    (document.querySelector(sel)?.value || '').split(/\r?\n/)
      .filter((l) => new RegExp(re).test(l)).length === count, [SUMMARY, PRESSED.source, n]);
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'console-mailserver-'));
  const data = path.join(work, 'Data');
  fs.mkdirSync(data, { mode: 0o700 });
  for (const [name, text] of Object.entries(FILES)) fs.writeFileSync(path.join(data, name), text);
  // A port in use: the POP3 server cannot listen and the program says so in a message window.
  taken = net.createServer();
  await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve));
  program = await startProgram(process.argv[2], ['/console=0', '/smtpport=0',
    `/popport=${taken.address().port}`, `/data=${data}`], { cwd: work });
  browser = await openBrowser(chromium);
  page = browser.page;
  main = windowOf('Main');
});

after(async () => {
  if (browser) await browser.close();
  stopProgram(program);
  if (taken) taken.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('the main window starts in the tray and appears from the tray badge, with its state', async () => {
  await page.goto(program.address);
  assert.equal(new URL(page.url()).search, '', 'the token is gone from the address bar');
  const tray = page.locator('#tray');
  // Busy while the program starts, then the icon and tip the main window sets when it is ready.
  await waitPage('the tray badge shows the ready icon',
    () => document.querySelector('#tray').dataset.icon === '~DevevUdizevXP.ico');
  assert.equal(await tray.getAttribute('title'), APPNAME);
  assert.equal(await main.count(), 0, 'the main window is hidden');
  assert.match(await page.locator('.task.hidden-window').first().textContent(), new RegExp(APPNAME));

  // The windows that opened meanwhile make room for it and stay in front, wholly seen.
  await windowOf('ThreadedMessage').waitFor();
  await windowOf('TipOfTheDay').waitFor();
  await tray.click();
  await main.waitFor();
  await screenshot(page, 'mailserver-from-tray');
  // The window the operator reaches for comes to the front.
  await main.locator('.titlebar .title').click();
  const z = (w) => w.evaluate((e) => Number(e.style.zIndex));
  assert.ok(await z(main) > await z(windowOf('TipOfTheDay')), 'the main window came to the front');
  assert.equal(await page.locator('section.win').first().getAttribute('data-procedure'), 'Main');
  assert.equal(await main.locator('.titlebar .title').textContent(), APPNAME);
  assert.deepEqual(await main.locator('.c-sheet .tab').allTextContents(),
    ['Status', 'Tools', 'Sending Log', 'Collecting Log', 'SMTP Server Log', 'POP3 Server Log']);
  assert.deepEqual(await main.locator('.menubar .menu-title').allTextContents(), ['File', 'Tools', 'Help']);
  assert.equal(await main.locator('[data-use="?TITLENAME"]').textContent(), APPNAME);
  assert.match(await main.locator('[data-use="?VERSION"]').textContent(), /^v\d+\.\d+/);
  const rows = main.locator('[data-use="?MAILBOXESLIST2"] tbody tr');
  assert.deepEqual((await rows.allTextContents()).map((t) => t.replace(/\d+/g, '').trim()).sort(),
    ['alice', 'outbox']);
  const go = main.locator('[data-use="?GO"]');
  assert.equal(await go.textContent(), 'Send Emails');
  assert.equal(await go.isEnabled(), true);
  // The POP3 server's log tab holds what it did at start; it is not shown on the Status tab.
  assert.equal(await main.locator('[data-use="?GLOBALPOPSERVERLOG"]').isVisible(), false);

  // Every picture of the window and the badge is the program's own, not a stand-in.
  const names = await page.evaluate(() => {
    const srcs = [...document.querySelectorAll('section.win[data-procedure="Main"] img, #tray img')]
      .map((i) => new URL(i.src).searchParams.get('name'));
    return [...new Set(srcs)];
  });
  assert.ok(names.includes('~DevevUdizevXP.ico') && names.includes('~TKMain.jpg'), names.join());
  for (const name of names) {
    const svg = await page.evaluate(async (n) =>
      (await fetch(`/api/picture?name=${encodeURIComponent(n)}&key=${sessionStorage.getItem('consoleKey')}`)).text(), name);
    assert.doesNotMatch(svg, /class="placeholder"/, name);
  }
  await screenshot(main, 'mailserver-main-window');
});

test('pressing Send Emails posts the accepted event and the transaction summary shows it', async () => {
  const before = await summaryLines();
  await main.locator('[data-use="?GO"]').click();
  await summaryHas(before + 1);
  await assertNothingRefused(browser);
});

// One message over SMTP on loopback (the dialogue written out, each reply checked).
async function sendMail(port) {
  const sock = net.connect(port, '127.0.0.1');
  const replies = [];
  let wake = () => {};
  let buffer = '';
  sock.setEncoding('latin1');
  sock.on('data', (chunk) => {
    buffer += chunk;
    for (let end; (end = buffer.indexOf('\r\n')) >= 0; buffer = buffer.slice(end + 2)) {
      const line = buffer.slice(0, end);
      if (/^\d{3} /.test(line)) replies.push(line);  // the last line of a reply
    }
    wake();
  });
  const reply = (code) => withTimeout(new Promise((resolve) => {
    const check = () => (replies.length ? resolve(replies.shift()) : (wake = check));
    check();
  }), 10000, `SMTP reply ${code}`).then((line) => assert.match(line, new RegExp(`^${code} `)));
  try {
    await reply(220);
    for (const [command, code] of [['EHLO browser.test', 250], ['MAIL FROM:<bob@example.net>', 250],
      ['RCPT TO:<alice@example.org>', 250], ['DATA', 354],
      ['Subject: Hello from the browser test\r\n\r\nHello Alice.\r\n.', 250], ['QUIT', 221]]) {
      sock.write(`${command}\r\n`);
      await reply(code);
    }
  } finally {
    sock.destroy();
  }
}

test('a message received over SMTP shows in its log row and the mailbox counters', async () => {
  const port = Number(program.output().match(/SMTP server listening on 127\.0\.0\.1:(\d+)/)[1]);
  const alice = main.locator('[data-use="?MAILBOXESLIST2"] tbody tr', { hasText: 'alice' });
  const cells = async () => (await alice.locator('td').allTextContents()).map((t) => t.trim());
  assert.deepEqual((await cells()).slice(1), ['alice', '0', '0']);
  await sendMail(port);
  // The list follows the mail store at the window's next tick: one message, and its size.
  await waitPage('alice\'s row counts one message',
    () => [...document.querySelectorAll('[data-use="?MAILBOXESLIST2"] tbody tr')]
      .some((r) => /alice/.test(r.textContent) && r.cells[2]?.textContent.trim() === '1'));
  assert.deepEqual((await cells()).slice(1, 3), ['alice', '1']);
  await screenshot(main, 'mailserver-counters');

  await chooseTab(main.locator('.c-sheet .tab', { hasText: 'SMTP Server Log' }));
  const log = main.locator('[data-use="?GSMTPSERVERLOG"]');
  await log.waitFor();
  const saved = log.locator('tbody tr', { hasText: 'Saving into mailbox [alice]' });
  await saved.first().waitFor();
  // Newest first, in the colour of its kind (a stored message is a success).
  assert.match(await saved.first().getAttribute('class'), /row-success/);
  assert.match(await saved.first().textContent(), /bob@example\.net.*alice@example\.org/);
  const texts = await log.locator('tbody tr').allTextContents();
  assert.ok(texts.findIndex((t) => /Saving into mailbox \[alice\]/.test(t)) <
    texts.findIndex((t) => /Application Started/.test(t)), texts.join('\n'));
  await screenshot(main, 'mailserver-smtp-log');
  await chooseTab(main.locator('.c-sheet .tab', { hasText: 'Status' }));
  await assertNothingRefused(browser);
});

test('the program\'s error message appears on a thread of its own and is answered', async () => {
  const message = windowOf('ThreadedMessage');
  await message.waitFor();
  assert.notEqual(await message.getAttribute('data-thread'), await main.getAttribute('data-thread'));
  // Under the product's name, its heading and the sad picture.
  assert.equal(await message.locator('.titlebar .title').textContent(), APPNAME);
  assert.equal(await message.locator('[data-use="?OURHEADING"]').textContent(), 'Error');
  assert.equal(await message.locator('[data-use="?ImageSad"]').isVisible(), true);
  assert.equal(await message.locator('[data-use="?ImageHappy"]').isVisible(), false);
  assert.match(await message.locator('[data-use="?OurMessage"]').inputValue(),
    new RegExp(`^The POP3 Server could not listen on the requested port \\(${taken.address().port}\\)`));
  await screenshot(page, 'mailserver-message');
  await message.locator('[data-use="?Close"]').click();
  await message.waitFor({ state: 'detached' });
  assert.match(program.output(), /POP3 server could not listen/);
});

test('the tray menu is a prompt answered in the page: it hides and shows the main window', async () => {
  const tray = page.locator('#tray');
  await tray.click({ button: 'right' });
  const menu = page.locator('.popup');
  await menu.waitFor();
  assert.deepEqual(await menu.locator('.menu-item .text').allTextContents(), [
    'Show Devev Udizev', 'Hide Devev Udizev', 'Send Emails', 'Exit & Shutdown Gracefully']);
  // Each item has its picture; Show is bold.
  await waitPage('the menu\'s pictures are loaded', () =>
    [...document.querySelectorAll('.popup .menu-item img.icon')].filter((i) => i.naturalWidth > 0).length === 4);
  assert.equal(await menu.locator('.menu-item.bold .text').textContent(), 'Show Devev Udizev');
  await screenshot(page, 'mailserver-tray-menu');
  await menu.locator('.menu-item', { hasText: 'Hide' }).click();
  await main.waitFor({ state: 'detached' });
  await menu.waitFor({ state: 'detached' });
  await tray.click();
  await main.waitFor();
  await assertNothingRefused(browser);
});

test('a window opened on another thread appears and closes: the About box', async () => {
  await main.locator('.menu-top[data-use="?FILEHELP"] .menu-title').click();
  await main.locator('.menu-item[data-use="?HELPABOUT"]').click();
  const about = windowOf('HelpAbout');
  await about.waitFor();
  assert.notEqual(await about.getAttribute('data-thread'), await main.getAttribute('data-thread'));
  assert.equal(await about.locator('.titlebar .title').textContent(), `About ${APPNAME}`);
  const text = async (use) => (await about.locator(`[data-use="${use}"]`).textContent()).trim();
  assert.equal(await text('?APPNAME'), APPNAME);
  assert.match(await text('?VERSION'), /^Version \d+\.\d+ \(build \d+\)$/);
  assert.match(await text('?COPYRIGHT'), /^Copyright \(c\) .+\. All rights reserved\.$/);
  assert.equal(await text('?WIRELACE'), 'Wirelace 3.90s');
  // This build names no maker's addresses: their lines are left out, not shown empty.
  for (const use of ['?LATEST', '?URLORVENDALE', '?GroupContact', '?URLPRODUCT', '?EMAILINFO', '?TEL', '?FAX'])
    assert.equal(await about.locator(`[data-use="${use}"]`).isHidden(), true, use);
  await waitPage('the picture is loaded', () =>
    document.querySelector('section.win[data-procedure="HelpAbout"] img')?.naturalWidth > 0);
  await screenshot(about, 'mailserver-about');
  await about.locator('[data-use="?OK"]').click();
  await about.waitFor({ state: 'detached' });
  await assertNothingRefused(browser);
});

test('a request without the token is refused', async () => {
  await checkTokenRefused(program, browser);
  await main.waitFor();
});

test('a POST from another origin is refused, even with the session cookie', async () => {
  const before = await summaryLines();
  const id = Number(await main.getAttribute('data-id'));
  const feq = Number(await main.locator('[data-use="?GO"]').getAttribute('data-feq'));
  await checkForeignPost(program, browser, { window: id, feq, event: 'accepted' });
  await summaryHas(before + 1);
});

test('the program ends from its File menu with status 0', async () => {
  await main.locator('.menu-top[data-use="?FILE"] .menu-title').click();
  await main.locator('.menu-item[data-use="?FILEEXIT"]').click();
  const { code, signal } = await programEnd(program, 30000, 'the program ended');
  assert.equal(signal, null);
  assert.equal(code, 0, program.output());
  assert.match(program.output(), /Closed down\./);
});
