// The operator login in headless Chromium against the real program (argument 1: mailserver;
// argument 2: add_operator, which defines operators in the data folder before the start).
// With operators defined the console shows only the User Login window while mail is served
// all the same; a wrong password is refused with the library's message, an operator without the
// right to the main window is told so, and the right login opens the desk: the tray and the main
// window. Nothing of the desk can be reached by a request while it is locked. Each console
// session logs in on its own: a second browser stays locked while the first is in, its guesses
// are made to wait and are logged; Log Off and the idle time lock a session again; a restart
// ends every wait.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import {
  ITEM, assertNothingRefused, firstConfiguration, loadChromium, openBrowser, pageHeaders, peer, screenshot,
  startProgram, stopProgram, waitPage, withTimeout, programEnd
} from './harness.mjs';

const chromium = await loadChromium();
const [BINARY, ADD_OPERATOR] = process.argv.slice(2);
const APPLICATION = 'TarnbeckDevevUdizev | Main';
const PASSWORD = 'Right Pass1';

let work, data, program, browser, page, smtpPort;

const login = () => page.locator('section.win[data-procedure="ds_Login"]');
const field = (use) => login().locator(`[data-use="${use}"]`);
const box = () => page.locator('.msgbox');

// Types a login and password into the login window and presses OK.
async function tryLogin(code, password) {
  await field('?LOGINCODE').fill(code);
  await field('?PASSWORD').fill(password);
  await field('?Ok').click();
}

// The message box shows `text` under `caption`; answered with OK.
async function expectBox(text, caption, picture) {
  await box().waitFor();
  assert.equal(await box().locator('.msgtext').textContent(), text);
  assert.equal(await box().locator('.titlebar .title').textContent(), caption);
  if (picture) await screenshot(page, picture);
  await box().locator('button', { hasText: 'OK' }).click();
  await box().waitFor({ state: 'detached' });
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'console-login-'));
  data = path.join(work, 'Data');
  fs.mkdirSync(data, { mode: 0o700 });
  const files = {
    ...firstConfiguration('  <sendtype>1</sendtype>'),
    'Domains.xml': ITEM('  <domain>example.org</domain>'),
  };
  for (const [name, text] of Object.entries(files))
    fs.writeFileSync(path.join(data, name), text);
  // A supervisor, and an operator whose initial access gives no right to any area.
  execFileSync(ADD_OPERATOR, [data, 'ADMIN', PASSWORD, APPLICATION, '3', '3']);
  execFileSync(ADD_OPERATOR, [data, 'CLERK', 'clerk pass', APPLICATION, '2', '0']);
  program = await startProgram(BINARY, ['/console=0', '/smtpport=0', '/popport=0', `/data=${data}`],
    { cwd: work });
  browser = await openBrowser(chromium);
  page = browser.page;
  await page.goto(program.address);
  await withTimeout((async () => {
    while (!/SMTP server listening on 127\.0\.0\.1:(\d+)/.test(program.output()))
      await new Promise((r) => setTimeout(r, 50));
  })(), 20000, 'SMTP listening');
  smtpPort = Number(program.output().match(/SMTP server listening on 127\.0\.0\.1:(\d+)/)[1]);
});

after(async () => {
  if (browser) await browser.close();
  stopProgram(program);
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('a locked desk shows the login alone, and mail is served meanwhile', async () => {
  await login().waitFor();
  assert.equal(await page.locator('section.win').count(), 1);
  assert.equal(await page.locator('#tray').isHidden(), true);
  assert.equal(await login().locator('.titlebar .title').textContent(), 'User Login');
  await screenshot(login(), 'login-window');
  assert.deepEqual(peer('send', smtpPort, 'carol@example.com', 'alice@example.org', 'While locked'),
    { ok: true });
  await withTimeout((async () => {
    const box = path.join(data, 'MailBoxes', 'alice');
    while (!(fs.existsSync(box) && fs.readdirSync(box).some((f) => f.endsWith('.eml'))))
      await new Promise((r) => setTimeout(r, 50));
  })(), 10000, 'the message stored in alice\'s mailbox');

  // Requests with the console's own session reach nothing but the login window.
  const headers = await pageHeaders(browser, program.origin);
  const state = await (await fetch(`${program.origin}/api/state`, { headers })).json();
  assert.deepEqual(state.windows.map((w) => w.procedure), ['ds_Login']);
  const loginId = Number(await login().getAttribute('data-id'));
  for (let id = 1; id <= loginId + 2; ++id) {
    if (id === loginId) continue;
    const r = await fetch(`${program.origin}/api/input`, {
      method: 'POST', headers, body: JSON.stringify({ window: id, feq: 0, event: 'closewindow' }),
    });
    assert.equal(r.status, 409, `window ${id}`);
  }
  const tray = await fetch(`${program.origin}/api/tray`, { method: 'POST', headers, body: '{"button":"left"}' });
  assert.equal(tray.status, 409);
});

test('a wrong password and an operator without the main window are refused', async () => {
  await tryLogin('admin', 'wrong password');
  await expectBox('Invalid Login', 'Security', 'login-invalid');
  await waitPage(page, 'the login is emptied', () =>
    document.querySelector('section.win[data-procedure="ds_Login"] [data-use="?LOGINCODE"]').value === '');
  await tryLogin('nobody', PASSWORD);
  await expectBox('Invalid Login', 'Security');
  await tryLogin('clerk', 'clerk pass');
  await expectBox('Your access to this part of the program has been restricted.', 'Security');
  await login().waitFor();
  assert.equal(await page.locator('#tray').isHidden(), true);
  // With no tray badge shown, the page's note for a desk without windows names none.
  assert.equal(await page.locator('#empty').textContent(), 'No window is open.');
});

test('the right login opens the desk', async () => {
  await tryLogin('admin', PASSWORD);
  await login().waitFor({ state: 'detached' });
  await waitPage(page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
  await page.locator('#tray').click();
  const main = page.locator('section.win[data-procedure="Main"]');
  await main.waitFor();
  await screenshot(page, 'login-desk-open');
  await assertNothingRefused(browser);
  // No password was written anywhere the administrator reads.
  assert.doesNotMatch(program.output(), /Right Pass1|wrong password|clerk pass/i);
  const language = fs.readFileSync(path.join(data, 'Keyvane.Irf'), 'latin1');
  assert.match(language, /\[ds_LoginText\]\r?\nwindow=User Login/);
  assert.match(language, /InvalidLogin=Invalid Login/);
  assert.equal(fs.statSync(path.join(data, 'DsKv2.Tps')).mode & 0o777, 0o600);
});

test('Ctrl+F8 on the main window lets the supervisor grant the main window to an operator', async () => {
  const main = page.locator('section.win[data-procedure="Main"]');
  await main.locator('.titlebar').click();
  await page.keyboard.press('Control+F8');
  const win = page.locator('section.win[data-procedure="ds_SetAccess"]');
  await win.waitFor();
  assert.equal(await win.locator('.titlebar .title').textContent(), 'Set User Access');
  const rows = win.locator('[data-use="?LIST"] tbody tr');
  // The supervisor is not listed; the clerk is, without the right.
  assert.equal(await rows.count(), 1);
  const cells = rows.first().locator('td:not([hidden])');
  assert.deepEqual((await cells.allTextContents()).map((t) => t.trim()), ['Test CLERK', 'No']);
  await cells.nth(1).click();
  await page.keyboard.press('Control+F8');
  await waitPage(page, 'the clerk has the right', () =>
    [...document.querySelectorAll('section.win[data-procedure="ds_SetAccess"] [data-use="?LIST"] tbody tr td')]
      .filter((td) => !td.hidden).map((td) => td.textContent.trim()).join('|') === 'Test CLERK|Yes');
  // The space bar toggles the cell as Ctrl+F8 does: off, and on again.
  for (const want of ['No', 'Yes']) {
    await page.keyboard.press('Space');
    await waitPage(page, `the clerk's cell shows ${want}`, (w) =>
      [...document.querySelectorAll('section.win[data-procedure="ds_SetAccess"] [data-use="?LIST"] tbody tr td')]
        .filter((td) => !td.hidden).map((td) => td.textContent.trim()).join('|') === `Test CLERK|${w}`, want);
  }
  await screenshot(win, 'login-set-access');
  await win.locator('[data-use="?Ok"]').click();
  await win.waitFor({ state: 'detached' });
  await assertNothingRefused(browser);
});

test('a second console session stays locked, and its guesses wait and are logged', async () => {
  const second = await openBrowser(chromium);
  try {
    await second.page.goto(program.address);
    const login2 = second.page.locator('section.win[data-procedure="ds_Login"]');
    await login2.waitFor();
    assert.equal(await second.page.locator('section.win').count(), 1);
    assert.equal(await second.page.locator('#tray').isHidden(), true);
    assert.equal(await second.page.locator('#logoff').isHidden(), true);
    assert.equal(await page.locator('#tray').isHidden(), false);  // the first stays open
    const box2 = second.page.locator('.msgbox');
    const attempt = async (password, text) => {
      await login2.locator('[data-use="?LOGINCODE"]').fill('clerk');
      await login2.locator('[data-use="?PASSWORD"]').fill(password);
      await login2.locator('[data-use="?Ok"]').click();
      await box2.waitFor();
      const shown = await box2.locator('.msgtext').textContent();
      assert.match(shown, text);
      await box2.locator('button', { hasText: 'OK' }).click();
      await box2.waitFor({ state: 'detached' });
      // The window empties the login after the box: typed before that, it would be lost.
      await waitPage(second.page, 'the login is emptied', () =>
        document.querySelector('section.win[data-procedure="ds_Login"] [data-use="?LOGINCODE"]').value === '');
    };
    for (let i = 1; i <= 6; ++i) await attempt(`guess ${i}`, /^Invalid Login$/);
    // Now even the right password waits, unseen.
    await login2.locator('[data-use="?LOGINCODE"]').fill('clerk');
    await login2.locator('[data-use="?PASSWORD"]').fill('clerk pass');
    await login2.locator('[data-use="?Ok"]').click();
    await box2.waitFor();
    assert.match(await box2.locator('.msgtext').textContent(),
      /^Too many failed logins\. Try again in \d+ seconds\.$/);
    await screenshot(second.page, 'login-wait');
    await box2.locator('button', { hasText: 'OK' }).click();
    await box2.waitFor({ state: 'detached' });
    assert.equal(await second.page.locator('#tray').isHidden(), true);
  } finally {
    await second.close();
  }
});

test('Log Off locks the session again', async () => {
  assert.equal(await page.locator('#logoff').textContent(), 'Log Off Test ADMIN');
  await screenshot(page.locator('#taskbar'), 'login-logoff-button');
  await page.locator('#logoff').click();
  await login().waitFor();
  await waitPage(page, 'the tray badge is gone', () => document.querySelector('#tray').hidden);
  assert.equal(await page.locator('section.win').count(), 1);
  assert.equal(await page.locator('#logoff').isHidden(), true);
  await screenshot(page, 'login-logged-off');
});

test('a session without input locks after the idle time; the log holds the failed logins', async () => {
  program.child.kill('SIGTERM');  // an orderly end saves the server's log
  await programEnd(program, 20000, 'the program ends');
  const log = fs.readFileSync(path.join(data, 'Logs', 'LogSMTPServer.xml'), 'latin1');
  assert.match(log, /Console Login Failed: \[clerk\]/);
  assert.match(log,
    /6 failed console logins for \[clerk\], the last in console session \d+ from 127\.0\.0\.1: the next attempt waits 15 seconds/);
  assert.match(log, /Operator \[Test ADMIN\] logged off at the console/);
  assert.doesNotMatch(log, /guess \d|Right Pass1|clerk pass/);
  fs.writeFileSync(path.join(data, 'Keyvane.Ini'), '[Keyvane]\r\nIdleMinutes=0.05\r\n');
  program = await startProgram(BINARY, ['/console=0', '/smtpport=0', '/popport=0', `/data=${data}`],
    { cwd: work });
  await page.goto(program.address);
  await login().waitFor();
  // The waits are kept in memory only: the clerk's name, made to wait by the second session's
  // guesses (15 seconds, begun moments before the restart), logs in at once now.
  await tryLogin('clerk', 'clerk pass');
  await login().waitFor({ state: 'detached' });
  assert.equal(await box().count(), 0);
  await withTimeout(login().waitFor({ timeout: 30000 }), 30000, 'the idle lock of the clerk');
  await tryLogin('admin', PASSWORD);
  await login().waitFor({ state: 'detached' });
  // Three seconds without input: the login comes back by itself.
  await withTimeout(login().waitFor({ timeout: 30000 }), 30000, 'the idle lock');
  await waitPage(page, 'the tray badge is gone', () => document.querySelector('#tray').hidden);
  program.child.kill('SIGTERM');
  await programEnd(program, 20000, 'the program ends');
  const after = fs.readFileSync(path.join(data, 'Logs', 'LogSMTPServer.xml'), 'latin1');
  assert.match(after, /The console desk of operator \[Test ADMIN\] locked after 3 seconds without input/);
});
