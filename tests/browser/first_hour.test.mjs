// An administrator's first hour, in headless Chromium against the real program (argument 1:
// mailserver): started on an empty data folder and set up only through the console, as the
// README's Quick start says. The wizard (a permanent connection, the postmaster, a domain, a
// mailbox, a POP rule), with the tip of the day after it, neither over the other's buttons; then
// Options with a relay (a small SMTP server of this test, on loopback) and an SMTP rule that
// allows relaying, where a postmaster address without "@" is refused. The first message to an outside address
// reaches the relay at once; a message to the mailbox is fetched by fetchmail with the README's
// settings; the Status tab's counters come back to 0 / 0; the Sending Log holds no warning; and
// a second tab opened from the token address works beside the first.
//
// A first start listens on every address, so the test runs in a network namespace of its own
// (only its loopback). Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { execFile, spawnSync } from 'node:child_process';
import { cannotRun } from './node_version.mjs';
import { ownNetworkNamespace } from './netns.mjs';

ownNetworkNamespace();
// Loaded only inside the namespace.
const { test, before, after } = await import('node:test');
const { default: assert } = await import('node:assert/strict');
const { default: fs } = await import('node:fs');
const { default: net } = await import('node:net');
const { default: os } = await import('node:os');
const { default: path } = await import('node:path');
const {
  assertNothingRefused, loadChromium, openBrowser, screenshot, startProgram, stopProgram,
  waitPage, withTimeout,
  chooseTab,
} = await import('./harness.mjs');
const { dialog, openOptions, pressOk, tab } = await import('./options_window.mjs');

const chromium = await loadChromium();
const FETCHMAIL = '/usr/bin/fetchmail';
if (!fs.existsSync(FETCHMAIL)) cannotRun(`${FETCHMAIL} is missing (scripts/deps installs it)`);
const PEER = new URL('./mail_peer.py', import.meta.url).pathname;
const README = new URL('../../README.md', import.meta.url).pathname;
const PASSWORD = 'Alice7Secret';

let work, data, program, browser, page, relay;
const ports = {};

const windowIn = (p, procedure) => p.locator(`section.win[data-procedure="${procedure}"]`);
const windowOf = (procedure) => windowIn(page, procedure);
const wizard = () => windowOf('Wizard');
const field = (use) => wizard().locator(`[data-use="${use}"]`);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Python's smtplib, without blocking this process (the relay answers in it).
function send(from, to, subject) {
  return new Promise((resolve, reject) => execFile('/usr/bin/python3',
    [PEER, 'send', ports.SMTP, from, to, subject], { timeout: 20000 }, (e, out) => {
      if (e) reject(e); else resolve(JSON.parse(out));
    }));
}

// A relay on loopback: takes every message and notes when its end came.
function startRelay() {
  const messages = [];
  const server = net.createServer((sock) => {
    sock.setEncoding('latin1');
    let buf = '';
    let body = null;  // the message's lines while in DATA
    sock.on('error', () => {});
    sock.write('220 relay.test ready\r\n');
    sock.on('data', (chunk) => {
      buf += chunk;
      if (buf.length > 1 << 20) return sock.destroy();
      for (let i; (i = buf.indexOf('\r\n')) >= 0;) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 2);
        if (body) {
          if (line !== '.') { body.push(line); continue; }
          messages.push({ at: Date.now(), text: body.join('\r\n') });
          body = null;
          sock.write('250 Queued\r\n');
          continue;
        }
        const verb = line.slice(0, 4).toUpperCase();
        if (verb === 'DATA') {
          body = [];
          sock.write('354 End with .\r\n');
        } else if (verb === 'QUIT') {
          sock.end('221 Bye\r\n');
        } else {
          sock.write(['EHLO', 'HELO', 'MAIL', 'RCPT', 'RSET', 'NOOP'].includes(verb) ? '250 OK\r\n' : '502 No\r\n');
        }
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ server, port: server.address().port, messages })));
}

// Waits until the wizard shows page `n` (its heading is shown).
async function onPage(n, heading) {
  await waitPage(page, `page ${n} (${heading}) shows`, ([h]) => {
    const win = document.querySelector('section.win[data-procedure="Wizard"]');
    return !!win && [...win.querySelectorAll('.c-string')].some((e) =>
      e.offsetParent !== null && e.textContent.trim() === h);
  }, [heading]);
}

async function next(n, heading) {
  await field('?NextButton').click();
  await onPage(n, heading);
}

// The buttons of `procedure`'s window that another window lies over (by the point a click at
// their middle would reach).
async function coveredButtons(procedure) {
  return page.evaluate((p) => {
    const win = document.querySelector(`section.win[data-procedure="${p}"]`);
    return [...win.querySelectorAll('button')].filter((b) => b.offsetParent !== null).filter((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !b.contains(hit);
    }).map((b) => b.textContent.trim() || b.title);
  }, procedure);
}

// The text of a control of the main window.
const mainText = (p, use) => windowIn(p, 'Main').locator(`[data-use="${use}"]`).textContent();

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'console-first-hour-'));
  data = path.join(work, 'Data');
  fs.mkdirSync(data, { mode: 0o700 });
  relay = await startRelay();
  program = await startProgram(process.argv[2], ['/console=0', '/smtpport=0', '/popport=0',
    `/data=${data}`], { cwd: work });
  const listening = (name) => new RegExp(`${name} server listening on 0\\.0\\.0\\.0:(\\d+)`);
  await withTimeout((async () => {
    while (!['SMTP', 'POP3'].every((name) => listening(name).test(program.output()))) await sleep(50);
  })(), 20000, 'SMTP and POP3 listening');
  for (const name of ['SMTP', 'POP3']) ports[name] = Number(program.output().match(listening(name))[1]);
  browser = await openBrowser(chromium);
  page = browser.page;
  await page.goto(program.address);
});

after(async () => {
  if (browser) await browser.close();
  stopProgram(program);
  if (relay) relay.server.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The windows of the first start, as they show: none lies over another's buttons.
async function noButtonCovered(shot) {
  await screenshot(page, shot);
  const procedures = await page.locator('section.win').evaluateAll((ws) => ws.map((w) => w.dataset.procedure));
  for (const p of procedures) assert.deepEqual(await coveredButtons(p), [], `${p}: no button is covered`);
}

test('the first start: the wizard, then the tip of the day, neither over the other\'s buttons', async () => {
  await wizard().waitFor();
  await onPage(1, 'Configuration Wizard');
  await noButtonCovered('first-hour-start');
});

test('the wizard sets up the server', async () => {
  await next(2, 'Introduction - What is an Devev Udizev?');
  await next(3, 'Internet Access');
  await field('?ConnectionType:Radio1').check();
  await next(7, 'Postmaster');
  await field('?DupOptions:PostMasterEmail').fill('postmaster@example.test');
  await field('?DupOptions:PostMasterEmail').press('Tab');
  await next(8, 'Sending Emails');
  await field('?SendType:Radio1').check();  // sending comes later, in Options
  await next(10, 'Collecting Email');
  await field('?CollectType:Radio1').check();
  await next(12, 'Domain Configuration');
  let d = await dialog(wizard(), '?DomNew', 'UpdateDomain');
  await d.locator('[data-use="?Domain"]').fill('example.test');
  await pressOk(d);
  await next(13, 'Mail Box Configuration');
  d = await dialog(wizard(), '?MailBoxesNew', 'UpdateMailBox');
  await d.locator('[data-use="?MailBoxName"]').fill('alice');
  await d.locator('[data-use="?Password"]').fill(PASSWORD);
  await pressOk(d);
  await next(14, 'Alias Configuration');
  await next(15, 'Privacy Configuration');
  await chooseTab(field('?SHEETIPFILTER').locator('.tab', { hasText: 'POP Server' }));
  d = await dialog(wizard(), '?POPIPNew', 'UpdateIPFilter');
  await d.locator('[data-use="?gmd:StartIP"]').fill('127.0.0.1');
  await d.locator('[data-use="?gmd:EndIP"]').fill('127.255.255.255');
  await pressOk(d);
  await next(16, 'Ready to Save');
  await field('?FinishButton').click();
  await wizard().waitFor({ state: 'detached' });
  const tip = windowOf('TipOfTheDay');
  await tip.waitFor();
  await noButtonCovered('first-hour-tip');
  await tip.locator('[data-use="?Close"]').click();
  await tip.waitFor({ state: 'detached' });
  await assertNothingRefused(browser);
});

test('Options: a relay and an SMTP rule allowing relaying', async () => {
  const main = windowOf('Main');
  if (!(await main.isVisible())) await page.locator('#tray').click();
  await main.waitFor();
  const win = await openOptions(main);
  await tab(win, 'Send');
  await win.locator('[data-use="?SendType:Radio1:3"]').check();
  await win.locator('[data-use="?DupOptions:SendRelayServer"]').waitFor({ state: 'visible' });
  await win.locator('[data-use="?DupOptions:SendRelayServer"]').fill('127.0.0.1');
  await win.locator('[data-use="?DupOptions:SendRelayPort"]').fill(String(relay.port));
  await win.locator('[data-use="?DupOptions:SendRelayPort"]').press('Tab');
  await tab(win, 'IP Address Filter');
  const d = await dialog(win, '?SMTPIPNew', 'UpdateIPFilter');
  await d.locator('[data-use="?gmd:StartIP"]').fill('127.0.0.1');
  await d.locator('[data-use="?gmd:EndIP"]').fill('127.0.0.1');
  await d.locator('[data-use="?AllowCombo"]').selectOption({ label: 'Allow Relaying' });
  await pressOk(d);
  await screenshot(win, 'first-hour-options-rules');
  // A postmaster address that is none is refused, saying what is wrong; the window stays open.
  await tab(win, 'Send');
  const postmaster = win.locator('[data-use="?DupOptions:PostMasterEmail"]');
  await postmaster.fill('postmaster.example.test');
  await postmaster.press('Tab');
  await win.locator('[data-use="?OK"]').click();
  const box = page.locator('.msgbox');
  await box.waitFor();
  assert.match(await box.textContent(), /The postmaster address "postmaster\.example\.test" has no "@"\./);
  await screenshot(page, 'first-hour-postmaster-refused');
  await box.locator('button', { hasText: 'OK' }).click();
  await box.waitFor({ state: 'detached' });
  await postmaster.fill('postmaster@example.test');
  await postmaster.press('Tab');
  await win.locator('[data-use="?OK"]').click();
  await win.waitFor({ state: 'detached' });
  await assertNothingRefused(browser);
  const options = fs.readFileSync(path.join(data, 'Options.xml'), 'latin1');
  assert.match(options, /<sendtype>3<\/sendtype>/);
  assert.match(options, new RegExp(`<sendrelayport>${relay.port}</sendrelayport>`));
});

test('the first message to an outside address reaches the relay at once', async () => {
  const sent = await send('carol@example.test', 'bob@elsewhere.test', 'First out');
  assert.deepEqual(sent, { ok: true });
  const at = Date.now();
  // Waited for longer than it may take, to say how long it took.
  await withTimeout((async () => { while (!relay.messages.length) await sleep(50); })(), 120000,
    'the message reaches the relay');
  const took = relay.messages[0].at - at;
  assert.match(relay.messages[0].text, /^Subject: First out$/m);
  assert.ok(took < 5000, `the first message reached the relay after ${took} ms`);
});

test('a message to the mailbox is fetched by fetchmail with the README\'s settings', async () => {
  assert.deepEqual(await send('carol@example.test', 'alice@example.test', 'For alice'), { ok: true });
  // The README's line, with this run's port, password and file.
  const line = fs.readFileSync(README, 'utf8').split('\n').map((l) => l.trim())
    .find((l) => l.startsWith('poll 127.0.0.1 protocol pop3'));
  assert.ok(line, 'the README gives a fetchmail line');
  const mbox = path.join(work, 'alice.mbox');
  const rc = path.join(work, 'fetchmailrc');
  fs.writeFileSync(rc, `${line.replace('port 2110', `port ${ports.POP3}`).replace('PASSWORD', PASSWORD)
    .replace('alice.mbox', mbox)}\n`, { mode: 0o600 });
  const r = spawnSync(FETCHMAIL, ['-f', rc, '--nodetach'], {
    env: { ...process.env, HOME: work, FETCHMAILHOME: work }, encoding: 'utf8', timeout: 30000,
  });
  const closed = Date.now();
  assert.equal(r.status, 0, `fetchmail: ${r.stdout}${r.stderr}`);
  assert.match(fs.readFileSync(mbox, 'latin1'), /^Subject: For alice\r?$/m);

  // Every connection has closed: the Status tab reads 0 / 0 for both servers. The counts change
  // on the close itself (well under 2 s here on a quiet machine); the bound is for a busy one.
  const main = windowOf('Main');
  await chooseTab(main.locator('.c-sheet .tab', { hasText: /^\s*Status\s*$/ }));
  const want = ['SMTP Server Connections: 0 / 0', 'POP3 Server Connections: 0 / 0'];
  const shown = async () => [await mainText(page, '?SMTPCONNECTIONSSTATUS'),
    await mainText(page, '?POPCONNECTIONSSTATUS')].map((t) => t.trim());
  while (Date.now() - closed < 15000 && JSON.stringify(await shown()) !== JSON.stringify(want)) await sleep(50);
  assert.deepEqual(await shown(), want);
  await screenshot(main, 'first-hour-status');

  // The sends went well: the Sending Log says so and warns of nothing.
  await chooseTab(main.locator('.c-sheet .tab', { hasText: /^\s*Sending Log\s*$/ }));
  await waitPage(page, 'the Sending Log shows the finished send', () =>
    [...document.querySelectorAll('[data-use="?LISTSENDLOG"] tbody tr')].some((r) => /Finished/.test(r.textContent)));
  const log = (await main.locator('[data-use="?LISTSENDLOG"] tbody tr').allTextContents()).join('\n');
  assert.match(log, /Finished/);
  assert.doesNotMatch(log, /Warning/);
  await screenshot(main, 'first-hour-sending-log');
});

test('a second tab opened from the token address and the first both keep working', async () => {
  const second = await browser.context.newPage();
  try {
    await second.goto(program.address);
    const tabs = [page, second];
    for (const p of tabs) {
      if (!(await windowIn(p, 'Main').isVisible())) await p.locator('#tray').click();
      await windowIn(p, 'Main').waitFor();
    }
    // What one tab opens, the other shows too (one browser, one operator); both drive it.
    const win = await openOptions(windowIn(page, 'Main'));
    await windowIn(second, 'ToolsOptions').waitFor();
    await screenshot(second, 'first-hour-second-tab');
    await windowIn(second, 'ToolsOptions').locator('[data-use="?Cancel"]').click();
    await win.waitFor({ state: 'detached' });
    await windowIn(second, 'ToolsOptions').waitFor({ state: 'detached' });
    for (const p of tabs) {
      assert.equal(await p.locator('p.locked').count(), 0, 'no tab is locked');
      await windowIn(p, 'Main').waitFor();
      const state = await p.evaluate(async () => (await fetch('/api/state?since=-1',
        { headers: { 'X-Console-Key': sessionStorage.getItem('consoleKey') } })).status);
      assert.equal(state, 200);
    }
  } finally {
    await second.close();
  }
  await assertNothingRefused(browser);
});
