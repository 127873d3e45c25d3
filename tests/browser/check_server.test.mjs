// The server check window in headless Chromium against the real program (argument 1:
// mailserver), as an administrator uses Tools > Wizards > Check Server: opened on the ports the
// program's servers use in this run, the program's own SMTP and POP3 servers, Postfix's
// smtp-sink, a port where nothing listens, a server that greets with a long run of binary bytes,
// and one that never greets, which a second check aborts.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import process from 'node:process';
import {
  assertNothingRefused, firstConfiguration, greetingPeer as sharedGreetingPeer, loadChromium, screenshot,
  waitPage, withTimeout,
} from './harness.mjs';
import { startOnDataFolder, stopOnDataFolder } from './options_window.mjs';

const chromium = await loadChromium();
const TO = 'About to try and open connection to ';
const OPENED = 'Connection Opened Successfully\r\n';

let run, page, main;
const children = [];

const win = () => page.locator('section.win[data-procedure="CheckServer"]');
const field = (use) => win().locator(`[data-use="${use}"]`);
// The text box's value as the model holds it: the page shows it with its line ends as LF.
const result = async () => (await field('?ResultText').inputValue()).replaceAll('\n', '\r\n');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Waits (bounded) until something listens on `port`.
async function listening(port) {
  await withTimeout((async () => {
    for (;;) {
      const up = await new Promise((resolve) => {
        const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
        c.on('error', () => resolve(false));
      });
      if (up) return;
      await new Promise((r) => setTimeout(r, 50));
    }
  })(), 10000, `a server on port ${port}`);
}

// greeting_peer.py in `mode`; its port.
const greetingPeer = (...args) => sharedGreetingPeer(children, ...args);

// Fills in a server and a port and presses the check button of that port; returns the entry
// that check begins with. Two checks in a row go to different places, so that the last entry
// of the result text tells which check it belongs to.
let lastTarget = '';
async function check(server, which, port) {
  const target = `${TO}${server}:${port}\r\n`;
  assert.notEqual(target, lastTarget, 'two checks in a row go to different places');
  lastTarget = target;
  await field('?Server').fill(server);
  const spin = field(which === 'SMTP' ? '?SMTPPort' : '?POP3Port');
  await spin.fill(String(port));
  await spin.press('Tab');
  await field(which === 'SMTP' ? '?ButtonCheckSMTP' : '?ButtonPOP3').click();
  return target;
}

// Waits until the result text's last entry is the one of the check that began with `target`
// and ends with `end`; returns that entry.
async function added(target, end) {
  const last = (text) => text.slice(text.lastIndexOf(TO));
  await waitPage(page, `the result ends with ${JSON.stringify(end)}`, ([t, e, to]) => {
    const box = document.querySelector('section.win[data-procedure="CheckServer"] [data-use="?ResultText"]');
    const text = box.value.replaceAll('\n', '\r\n');
    const entry = text.slice(text.lastIndexOf(to));
    return entry.startsWith(t) && entry.endsWith(e);
  }, [target, end, TO]);
  return last(await result());
}

before(async () => {
  run = await startOnDataFolder(chromium, process.argv[2], firstConfiguration('  <sendtype>1</sendtype>'),
    'console-checkserver-', ['SMTP', 'POP3']);
  ({ page, main } = run);
});

after(async () => {
  for (const c of children) c.kill('SIGKILL');
  await stopOnDataFolder(run);
});

test('the window opens from the Tools menu with localhost and the ports the servers use', async () => {
  await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
  await main.locator('.menu-item[data-use="?TOOLSWIZARDS"]').hover();
  await main.locator('.menu-item[data-use="?TOOLSWIZARDSCHECKSERVER"]').click();
  await win().waitFor();
  assert.equal(await win().locator('.titlebar .title').textContent(), 'Check Devev Udizev');
  assert.equal(await field('?Server').inputValue(), 'localhost');
  // The program runs with /smtpport=0 and /popport=0: the ports its servers took, not the
  // options' 25 and 110.
  assert.equal(await field('?SMTPPort').inputValue(), String(run.ports.SMTP));
  assert.equal(await field('?POP3Port').inputValue(), String(run.ports.POP3));
  assert.equal(await field('?ResultText').inputValue(), '');
  assert.match(await field('?ButtonCheckResults').getAttribute('title'), /^How to read the results/);
  await waitPage(page, 'the picture is loaded', () =>
    document.querySelector('section.win[data-procedure="CheckServer"] img')?.naturalWidth > 0);
  await screenshot(win(), 'check-server-1-open');
});

test('the program\'s own servers greet: the greeting shows and this side closes', async () => {
  const smtp = await added(await check('localhost', 'SMTP', run.ports.SMTP), '\r\n\r\n\r\n');
  assert.match(smtp, new RegExp(`^${TO}localhost:${run.ports.SMTP}\\r\\n${OPENED}Data Received: 220 [^\\r\\n]*\\r\\n\\r\\n\\r\\n$`));

  const pop = await added(await check('127.0.0.1', 'POP3', run.ports.POP3), '\r\n\r\n\r\n');
  assert.match(pop, new RegExp(`^${TO}127\\.0\\.0\\.1:${run.ports.POP3}\\r\\n${OPENED}Data Received: \\+OK [^\\r\\n]*\\r\\n\\r\\n\\r\\n$`));
  await screenshot(win(), 'check-server-2-own-servers');
  await assertNothingRefused(run.browser);
});

test('Postfix\'s smtp-sink greets; a port where nothing listens gives one error line', async () => {
  const port = await freePort();
  const argv = process.getuid() === 0 ? ['-u', 'nobody'] : [];
  const sink = spawn('/usr/sbin/smtp-sink', [...argv, `127.0.0.1:${port}`, '5'], { stdio: 'ignore' });
  children.push(sink);
  await listening(port);
  assert.match(await added(await check('127.0.0.1', 'SMTP', port), '\r\n\r\n\r\n'),
    new RegExp(`^${TO}127\\.0\\.0\\.1:${port}\\r\\n${OPENED}Data Received: 220 [^\\r\\n]*ESMTP[^\\r\\n]*\\r\\n\\r\\n\\r\\n$`));

  const closed = await freePort();
  const error = await added(await check('127.0.0.1', 'POP3', closed), '\r\n\r\n');
  assert.match(error, new RegExp(`^${TO}127\\.0\\.0\\.1:${closed}\\r\\nError: [^\\r\\n]+\\r\\n\\r\\n$`));
  await assertNothingRefused(run.browser);
});

test('a long binary greeting shows one packet, escaped, and the text stays bounded', async () => {
  const bytes = Buffer.alloc(20000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = i % 256;
  const port = await greetingPeer('hex', bytes.toString('hex'));
  for (const server of ['127.0.0.1', 'localhost', '127.0.0.1']) {
    const grown = await added(await check(server, 'SMTP', port), '\r\n\r\n');
    assert.match(grown, /^About to try[^\r\n]*\r\nConnection Opened Successfully\r\nData Received: \\x00\\x01/);
  }
  const text = await result();
  assert.ok(text.length <= 30000, `${text.length} characters`);
  // Printable bytes as they are, the others escaped.
  assert.match(text, / !"#\$%&'\(\)\*\+,-\.\/0123456789:/);
  await screenshot(win(), 'check-server-3-binary');
  await assertNothingRefused(run.browser);
});

test('Check Results explains how to read the results in a tip beside the window', async () => {
  const tip = page.locator('section.win[data-procedure="TipwellTipWindow"]');
  await field('?ButtonCheckResults').click();
  await tip.waitFor();
  await waitPage(page, 'the tip shows its text', () =>
    /\S/.test(document.querySelector('section.win[data-procedure="TipwellTipWindow"] .client')?.innerText || ''));
  const text = (await tip.locator('.client').innerText()).replace(/\s+/g, ' ');
  assert.match(text, /How to read the results: "Connection Opened Successfully" means that something listens/);
  assert.match(text, /An "Error:" line means that the connection could not be made/);
  assert.doesNotMatch(text, /No Help for This Topic/);
  // Beside the window, level with the top of its client area, covering none of it.
  const [w, t] = [await win().boundingBox(), await tip.boundingBox()];
  const client = await win().locator(':scope > .client').boundingBox();
  assert.ok(t.x + t.width <= w.x || t.x >= w.x + w.width,
    `the tip (${t.x}-${t.x + t.width}) lies beside the window (${w.x}-${w.x + w.width})`);
  assert.ok(t.y >= client.y - 10 && t.y <= client.y + 20,
    `the tip's top ${t.y} is level with the window's client area ${client.y}`);
  await screenshot(page, 'check-server-5-results-tip');
  await tip.locator('[data-use="?CLOSEICON"]').click();
  await tip.waitFor({ state: 'detached' });
  await assertNothingRefused(run.browser);
});

test('a server that never greets is aborted by the next check, which goes on at once', async () => {
  const silent = await greetingPeer('silent');
  assert.equal(await added(await check('127.0.0.1', 'SMTP', silent), OPENED),
    `${TO}127.0.0.1:${silent}\r\n${OPENED}`);
  // The window is not held up: the next check runs while the first still waits.
  const grown = await added(await check('127.0.0.1', 'POP3', run.ports.POP3), '\r\n\r\n\r\n');
  assert.match(grown, new RegExp(`^${TO}127\\.0\\.0\\.1:${run.ports.POP3}\\r\\n${OPENED}Data Received: \\+OK`));
  assert.doesNotMatch(grown, /Idle|Error/);
  await screenshot(win(), 'check-server-4-silent');

  await field('?ButtonCheckResults').click();
  await field('?ButtonClose').click();
  await win().waitFor({ state: 'detached' });
  await assertNothingRefused(run.browser);
});
