// What a console session's operator opened goes with them, in headless Chromium against the real
// program (argument 1: mailserver; argument 2: add_operator). Supervisor ANN opens Set User
// Access and leaves: by Log Off, by closing the page, or by the idle lock. Supervisor CAT, in a
// browser of its own, opens the window at once afterwards (one is open at a time in the whole
// program), and whoever logs in next in ANN's browser finds nothing of ANN's.
//
// A closed page is noticed after the quiet time, which /consolequiet shortens here; the idle
// time comes from Keyvane.Ini, as in the login's test.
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
  ITEM, firstConfiguration, loadChromium, openBrowser, screenshot, startProgram, stopProgram,
  waitPage, withTimeout, WAIT, programEnd
} from './harness.mjs';
import { boxIn, logIn as logInAt, windowIn } from './sessions_login.mjs';

const chromium = await loadChromium();
const [BINARY, ADD_OPERATOR] = process.argv.slice(2);
const APPLICATION = 'TarnbeckDevevUdizev | Main';
const QUIET_S = 12;

let work, data, program, ann, cat;

const logIn = (b, login, password, here) => logInAt(program, b, login, password, here);

// Ctrl+F8 on the main window.
async function askSetAccess(b) {
  await windowIn(b, 'Main').locator('.titlebar').click();
  await b.page.keyboard.press('Control+F8');
}

// Ctrl+F8 opens Set User Access at once, with no box about another session's.
async function opensSetAccess(b) {
  await askSetAccess(b);
  await windowIn(b, 'ds_SetAccess').waitFor();
  assert.equal(await boxIn(b).count(), 0);
  await waitPage(b.page, 'the operator is listed', () =>
    [...document.querySelectorAll('section.win[data-procedure="ds_SetAccess"] [data-use="?LIST"] tbody tr td')]
      .some((td) => td.textContent.trim() === 'Test BOB'));
}

async function closeSetAccess(b) {
  await windowIn(b, 'ds_SetAccess').locator('[data-use="?Ok"]').click();
  await windowIn(b, 'ds_SetAccess').waitFor({ state: 'detached' });
}

async function start(args = []) {
  program = await startProgram(BINARY, ['/console=0', '/smtpport=0', '/popport=0', `/data=${data}`, ...args],
    { cwd: work });
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'console-leave-'));
  data = path.join(work, 'Data');
  fs.mkdirSync(data, { mode: 0o700 });
  const files = { ...firstConfiguration('  <sendtype>1</sendtype>'), 'Domains.xml': ITEM('  <domain>example.org</domain>') };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(data, name), text);
  // Two supervisors, and an operator for the window to list.
  execFileSync(ADD_OPERATOR, [data, 'ANN', 'ann pass 1', APPLICATION, '3', '3']);
  execFileSync(ADD_OPERATOR, [data, 'CAT', 'cat pass 1', APPLICATION, '3', '3']);
  execFileSync(ADD_OPERATOR, [data, 'BOB', 'bob pass 1', APPLICATION, '2', '3']);
  // The trace tells when a quiet session ends.
  await start([`/consolequiet=${QUIET_S}`, '/debugtrace']);
  ann = await openBrowser(chromium);
  cat = await openBrowser(chromium);
  await logIn(ann, 'ann', 'ann pass 1');
  await logIn(cat, 'cat', 'cat pass 1');
});

after(async () => {
  for (const b of [ann, cat]) if (b) await b.close();
  stopProgram(program);
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('Log Off closes what the operator had open; the next one at that browser finds none of it', async () => {
  await opensSetAccess(ann);
  await ann.page.locator('#logoff').click();
  await windowIn(ann, 'ds_Login').waitFor();
  await screenshot(ann.page, 'leave-logged-off');
  await opensSetAccess(cat);
  await screenshot(windowIn(cat, 'ds_SetAccess'), 'leave-after-logoff');
  // ANN logs in again in the same session: the window of before is gone, not hidden.
  await logIn(ann, 'ann', 'ann pass 1', true);
  assert.equal(await windowIn(ann, 'ds_SetAccess').count(), 0);
  await closeSetAccess(cat);
});

test('a page closed is noticed after the quiet time: its session ends with its windows', async () => {
  await opensSetAccess(ann);
  await ann.page.close();
  // Within the quiet time the page may come back: the window is still ANN's.
  await askSetAccess(cat);
  await boxIn(cat).waitFor();
  assert.match(await boxIn(cat).textContent(), /open in another console session \(console session \d+ from 127\.0\.0\.1\)/);
  await boxIn(cat).locator('button', { hasText: 'OK' }).click();
  await boxIn(cat).waitFor({ state: 'detached' });
  // CAT's page asks every QUIET_S / 3 seconds, so the program looks soon after the quiet time.
  await withTimeout((async () => {
    while (!new RegExp(`Ended console session \\d+ from 127\\.0\\.0\\.1: its page asked nothing for ${QUIET_S} seconds`)
      .test(program.output()))
      await new Promise((r) => setTimeout(r, 100));
  })(), QUIET_S * 1000 + 60000, 'the quiet session ends');
  await opensSetAccess(cat);
  await screenshot(windowIn(cat, 'ds_SetAccess'), 'leave-after-page-closed');
  await closeSetAccess(cat);
  ann.page = await ann.context.newPage();
});

test('the idle lock closes what the operator had open', async () => {
  program.child.kill('SIGTERM');
  await programEnd(program, 60000, 'the program ends');
  fs.writeFileSync(path.join(data, 'Keyvane.Ini'), '[Keyvane]\r\nIdleMinutes=0.25\r\n');
  await start();
  await logIn(ann, 'ann', 'ann pass 1');
  await opensSetAccess(ann);
  // Fifteen seconds without input: the login comes back by itself.
  await withTimeout(windowIn(ann, 'ds_Login').waitFor({ timeout: 60000 }), 60000, 'the idle lock');
  assert.equal(await windowIn(ann, 'ds_SetAccess').count(), 0);
  await logIn(cat, 'cat', 'cat pass 1');
  await opensSetAccess(cat);
  await screenshot(windowIn(cat, 'ds_SetAccess'), 'leave-after-idle-lock');
  await closeSetAccess(cat);
  program.child.kill('SIGTERM');
  const end = await programEnd(program, 60000, 'the program ends');
  assert.equal(end.code, 0, `ended with ${JSON.stringify(end)}`);
  const log = fs.readFileSync(path.join(data, 'Logs', 'LogSMTPServer.xml'), 'latin1');
  assert.match(log, /The console desk of operator \[Test ANN\] locked after 15 seconds without input/);
});
