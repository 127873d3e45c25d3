// Console sessions kept apart, in headless Chromium against the real program (argument 1:
// mailserver; argument 2: add_operator). A supervisor and an operator each log in from a browser
// of their own. What the supervisor's actions open (Set User Access, Browse Users, their boxes)
// shows in the supervisor's page only, and the same input sent with the operator's own session
// is refused, with nothing stored; every change the supervisor makes is logged with the operator
// and the session; what one session copies the other cannot take. The session cookie, which
// the browser also hands to any other web server on 127.0.0.1, admits nothing without the key
// the page holds; and a graceful close does not wait for boxes nobody answers.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import {
  ITEM, firstConfiguration, loadChromium, openBrowser, pageHeaders, screenshot, startProgram,
  stopProgram, waitPage, withTimeout, WAIT, programEnd
} from './harness.mjs';
import { boxIn, logIn as logInAt, windowIn } from './sessions_login.mjs';

const chromium = await loadChromium();
const [BINARY, ADD_OPERATOR] = process.argv.slice(2);
const APPLICATION = 'TarnbeckDevevUdizev | Main';

let work, data, program, ann, bob;

const logIn = (b, login, password) => logInAt(program, b, login, password);

// The state as `b`'s session gets it.
async function stateOf(b) {
  const r = await fetch(`${program.origin}/api/state?since=-1`, { headers: await pageHeaders(b, program.origin) });
  assert.equal(r.status, 200);
  return r.json();
}

async function postAs(b, route, body) {
  return fetch(`${program.origin}${route}`, {
    method: 'POST', headers: await pageHeaders(b, program.origin), body: JSON.stringify(body),
  });
}

const idOf = async (b, procedure) => Number(await windowIn(b, procedure).getAttribute('data-id'));
const feqOf = async (b, procedure, use) =>
  Number(await windowIn(b, procedure).locator(`[data-use="${use}"]`).first().getAttribute('data-feq'));

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'console-sessions-'));
  data = path.join(work, 'Data');
  fs.mkdirSync(data, { mode: 0o700 });
  const files = { ...firstConfiguration('  <sendtype>1</sendtype>'), 'Domains.xml': ITEM('  <domain>example.org</domain>') };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(data, name), text);
  // A supervisor, and an operator with every right of the main window.
  execFileSync(ADD_OPERATOR, [data, 'ANN', 'ann pass 1', APPLICATION, '3', '3']);
  execFileSync(ADD_OPERATOR, [data, 'BOB', 'bob pass 1', APPLICATION, '2', '3']);
  program = await startProgram(BINARY, ['/console=0', '/smtpport=0', '/popport=0', `/data=${data}`], { cwd: work });
  ann = await openBrowser(chromium);
  bob = await openBrowser(chromium);
  await logIn(ann, 'ann', 'ann pass 1');
  await logIn(bob, 'bob', 'bob pass 1');
});

after(async () => {
  for (const b of [ann, bob]) if (b) await b.close();
  stopProgram(program);
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('what one session opens only that session sees and drives', async () => {
  await windowIn(ann, 'Main').locator('.titlebar').click();
  await ann.page.keyboard.press('Control+F8');
  await windowIn(ann, 'ds_SetAccess').waitFor();
  // The keyboard alone toggles the one named right: BOB's "Access" goes to No.
  const cells = () => windowIn(ann, 'ds_SetAccess').locator('[data-use="?LIST"] tbody tr td:not([hidden])');
  await windowIn(ann, 'ds_SetAccess').locator('[data-use="?LIST"]').first().focus();
  await ann.page.keyboard.press('ArrowDown');
  await waitPage(ann.page, 'the row is chosen', () =>
    document.querySelector('section.win[data-procedure="ds_SetAccess"] [data-use="?LIST"] tbody tr.chosen') !== null);
  await ann.page.keyboard.press('Space');
  await waitPage(ann.page, 'the right shows No', () =>
    [...document.querySelectorAll('section.win[data-procedure="ds_SetAccess"] [data-use="?LIST"] tbody tr td')]
      .filter((td) => !td.hidden).map((td) => td.textContent.trim()).join('|') === 'Test BOB|No');
  await ann.page.keyboard.press('Space');  // and back
  await waitPage(ann.page, 'the right shows Yes', () =>
    [...document.querySelectorAll('section.win[data-procedure="ds_SetAccess"] [data-use="?LIST"] tbody tr td')]
      .filter((td) => !td.hidden).map((td) => td.textContent.trim()).join('|') === 'Test BOB|Yes');
  assert.deepEqual((await cells().allTextContents()).map((t) => t.trim()), ['Test BOB', 'Yes']);
  await windowIn(ann, 'ds_SetAccess').locator('[data-use="?Users"]').click();
  await windowIn(ann, 'ds_operatorbrowse').waitFor();

  // BOB's page and BOB's session know nothing of them.
  const procedures = (await stateOf(bob)).windows.map((w) => w.procedure);
  assert.ok(procedures.includes('Main'), procedures.join());
  assert.ok(!procedures.includes('ds_SetAccess') && !procedures.includes('ds_operatorbrowse'), procedures.join());
  assert.equal(await windowIn(bob, 'ds_SetAccess').count(), 0);
  assert.equal(await windowIn(bob, 'ds_operatorbrowse').count(), 0);
  await screenshot(windowIn(ann, 'ds_operatorbrowse'), 'sessions-supervisor-browse');
  await screenshot(bob.page, 'sessions-operator');

  // The same input, sent with BOB's session and the windows' ids, is refused.
  const browse = await idOf(ann, 'ds_operatorbrowse');
  const access = await idOf(ann, 'ds_SetAccess');
  const inputs = [
    { window: browse, feq: await feqOf(ann, 'ds_operatorbrowse', '?INSERT'), event: 'accepted' },
    { window: browse, feq: await feqOf(ann, 'ds_operatorbrowse', '?LIST'), event: 'alertkey', param: 0x2D0 },
    { window: access, feq: await feqOf(ann, 'ds_SetAccess', '?LIST'), event: 'alertkey', param: 32 },
    { window: access, feq: 0, event: 'closewindow' },
  ];
  for (const input of inputs) {
    const r = await postAs(bob, '/api/input', input);
    assert.equal(r.status, 409, JSON.stringify(input));
  }
  assert.equal(await windowIn(ann, 'ds_OperatorForm').count(), 0, 'no form opened');
  assert.deepEqual((await cells().allTextContents()).map((t) => t.trim()), ['Test BOB', 'Yes']);

  // ANN adds an operator; the box the form raises is ANN's alone.
  await windowIn(ann, 'ds_operatorbrowse').locator('[data-use="?INSERT"]').click();
  const form = windowIn(ann, 'ds_OperatorForm');
  await form.waitFor();
  await form.locator('[data-use="?OPE:FIRSTNAME"]').fill('Eve');
  await form.locator('[data-use="?OPE:SURNAME"]').fill('Evans');
  await form.locator('[data-use="?LOGINCODE"]').fill('EVE');
  await form.locator('[data-use="?OK"]').click();  // no first password: a box
  await boxIn(ann).waitFor();
  const prompts = (await stateOf(bob)).prompts;
  assert.deepEqual(prompts, []);
  const promptId = Number(await boxIn(ann).getAttribute('data-prompt'));
  assert.equal((await postAs(bob, '/api/prompt', { id: promptId, answer: 1 })).status, 409);
  await boxIn(ann).locator('button', { hasText: 'OK' }).click();
  await boxIn(ann).waitFor({ state: 'detached' });
  await form.locator('[data-use="?PASSWORD"]').fill('eve pass 1');
  await form.locator('[data-use="?OK"]').click();
  await form.waitFor({ state: 'detached' });
  await waitPage(ann.page, 'three operators are listed', () =>
    document.querySelectorAll('section.win[data-procedure="ds_operatorbrowse"] [data-use="?LIST"] tbody tr').length === 3);
  await windowIn(ann, 'ds_operatorbrowse').locator('[data-use="?CLOSE"]').click();
  await windowIn(ann, 'ds_SetAccess').locator('[data-use="?Ok"]').click();
  await windowIn(ann, 'ds_SetAccess').waitFor({ state: 'detached' });
});

test('what one session copies the other cannot take', async () => {
  const main = windowIn(bob, 'Main');
  await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
  await main.locator('.menu-item[data-use="?TOOLSWIZARDS"]').hover();
  await main.locator('.menu-item[data-use="?TOOLSEMAILCLIENTSETUPWIZARD"]').click();
  const wizard = windowIn(bob, 'Wizard_EmailClientSetup');
  await wizard.waitFor();
  assert.equal(await windowIn(ann, 'Wizard_EmailClientSetup').count(), 0);
  await wizard.locator('[data-use="?ComboMailBoxName"]').selectOption('alice');
  await wizard.locator('[data-use="?EmailClient:Radio3"]').check();
  await wizard.locator('[data-use="?NextButton"]').click();
  await wizard.locator('[data-use="?CopyButton"]').waitFor({ state: 'visible' });
  const annTook = [];
  ann.page.on('response', (r) => { if (new URL(r.url()).pathname === '/api/clipboard') annTook.push(r.status()); });
  const taken = bob.page.waitForResponse((r) => new URL(r.url()).pathname === '/api/clipboard');
  await wizard.locator('[data-use="?CopyButton"]').click();
  const r = await taken;
  assert.equal(r.status(), 200);
  assert.match((await r.json()).text, /^IP: .*\r\nUser: alice\r\nPassword: /);
  // ANN's page was not told of it, and asking gives nothing.
  const asked = await postAs(ann, '/api/clipboard', {});
  assert.equal(asked.status, 409);
  assert.deepEqual(annTook, []);
  await wizard.locator('.titlebar .close, [data-use="?CancelButton"]').first().click();
});

test('the cookie that reaches another web server on this machine admits nothing without the key', async () => {
  let stolen = '';
  const evil = http.createServer((req, res) => {
    if (req.headers.cookie) stolen = req.headers.cookie;
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><img src="/pixel.png">');
  });
  await new Promise((resolve) => evil.listen(0, '127.0.0.1', resolve));
  try {
    const other = await ann.context.newPage();
    await other.goto(`http://127.0.0.1:${evil.address().port}/`);
    await withTimeout((async () => { while (!stolen) await new Promise((r) => setTimeout(r, 50)); })(),
      WAIT, 'the other server got the cookie');
    await other.close();
    assert.match(stolen, /ms_console_\d+=/);
    const headers = { Cookie: stolen, 'Content-Type': 'application/json', 'X-Console': '1', Origin: program.origin };
    const gets = ['/api/state', '/api/state?since=-1', '/api/picture?name=tray'];
    const posts = ['/api/input', '/api/prompt', '/api/tray', '/api/logoff', '/api/opens', '/api/clipboard'];
    for (const p of gets) assert.equal((await fetch(program.origin + p, { headers })).status, 403, p);
    for (const p of posts)
      assert.equal((await fetch(program.origin + p, { method: 'POST', headers, body: '{"button":"left"}' })).status, 403, p);
    // The page's own key with it is what the page sends.
    const key = (await pageHeaders(ann, program.origin))['X-Console-Key'];
    assert.equal((await fetch(`${program.origin}/api/state?since=-1`, { headers: { ...headers, 'X-Console-Key': key } })).status, 200);
  } finally {
    evil.close();
  }
});

// Opens a console session as a page would, without a browser: its cookie and key.
async function session() {
  const r = await fetch(program.address, { redirect: 'manual' });
  assert.equal(r.status, 303);
  const cookie = r.headers.get('set-cookie').split(';')[0];
  const key = r.headers.get('location').replace('/#key=', '');
  return { Cookie: cookie, 'X-Console-Key': key, 'Content-Type': 'application/json', 'X-Console': '1', Origin: program.origin };
}

test('changes are logged with their operator and session; the close does not wait for unanswered boxes', async () => {
  // Forty sessions, each left with its login's "Invalid Login" box (the oldest are pushed out).
  for (let i = 0; i < 40; ++i) {
    const headers = await session();
    let login;
    await withTimeout((async () => {
      while (!login) {
        const s = await (await fetch(`${program.origin}/api/state?since=-1`, { headers })).json();
        login = s.windows.find((w) => w.procedure === 'ds_Login');
        if (!login) await new Promise((r) => setTimeout(r, 50));
      }
    })(), WAIT, `session ${i}'s login window`);
    const feq = (use) => login.controls.findIndex((c) => c.use === use) + 1;
    const send = (body) => fetch(`${program.origin}/api/input`, { method: 'POST', headers, body: JSON.stringify(body) });
    assert.equal((await send({ window: login.id, feq: feq('?LOGINCODE'), event: 'accepted', value: `nobody${i}` })).status, 200);
    assert.equal((await send({ window: login.id, feq: feq('?PASSWORD'), event: 'accepted', value: 'wrong' })).status, 200);
    assert.equal((await send({ window: login.id, feq: feq('?Ok'), event: 'accepted' })).status, 200);
  }
  const started = Date.now();
  program.child.kill('SIGTERM');
  const end = await programEnd(program, 90000, 'the program ends');
  const took = Date.now() - started;
  assert.equal(end.code, 0, `ended with ${JSON.stringify(end)}`);
  // Each session's box used to hold the close for about 5 s.
  assert.ok(took < 60000, `the close took ${took} ms`);

  const log = fs.readFileSync(path.join(data, 'Logs', 'LogSMTPServer.xml'), 'latin1');
  const who = String.raw`Operator \[Test ANN\] \(console session \d+ from 127\.0\.0\.1\)`;
  assert.match(log, new RegExp(`${who} set the right "Access" of \\[Test BOB\\] in the area Main to No`));
  assert.match(log, new RegExp(`${who} set the right "Access" of \\[Test BOB\\] in the area Main to Yes`));
  assert.match(log, new RegExp(`${who} added the operator \\[EVE\\] \\(Eve Evans\\): level Operator`));
  assert.doesNotMatch(log, /eve pass 1|ann pass 1|bob pass 1/);
});
