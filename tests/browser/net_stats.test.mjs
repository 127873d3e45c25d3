// The network statistics window in headless Chromium against the real program (argument 1:
// mailserver), as an administrator uses Tools > Advanced > Wirelace Statistics: the two listening ports,
// sessions that Python's smtplib and poplib hold open counted among the connections and gone
// once they quit, the traffic counters growing, and the refresh interval (0 stops it, Refresh
// still works).
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import {
  assertNothingRefused, firstConfiguration, loadChromium, screenshot, waitPage, withTimeout,
} from './harness.mjs';
import { startOnDataFolder, stopOnDataFolder } from './options_window.mjs';

const chromium = await loadChromium();
const PEER = new URL('./mail_peer.py', import.meta.url).pathname;
const SESSIONS = 3;  // of each kind

let run, page, main;

const win = () => page.locator('section.win[data-procedure="WirelaceStats"]');
const field = (use) => win().locator(`[data-use="${use}"]`);
const number = async (use) => Number(await field(use).textContent());

// Waits until `use` shows a number for which `ok` holds.
async function until(use, what, ok) {
  const end = Date.now() + 10000;
  let n;
  while (Date.now() < end) {
    n = await number(use);
    if (ok(n)) return n;
    await page.waitForTimeout(50);
  }
  assert.fail(`${use} never showed ${what} (last ${n})`);
}

// Python holds SMTP and POP3 sessions open until its standard input ends.
async function holdSessions() {
  const child = spawn('/usr/bin/python3', [PEER, 'hold', run.ports.SMTP, run.ports.POP3, SESSIONS],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await withTimeout(new Promise((resolve) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
  }), 20000, 'the sessions opened');
  assert.deepEqual(JSON.parse(line), { ok: true });
  return async () => {
    child.stdin.end();
    await withTimeout(new Promise((resolve) => child.on('exit', resolve)), 20000, 'the sessions quit');
  };
}

before(async () => {
  run = await startOnDataFolder(chromium, process.argv[2], firstConfiguration('  <sendtype>1</sendtype>'),
    'console-netstats-', ['SMTP', 'POP3']);
  ({ page, main } = run);
});

after(async () => {
  await stopOnDataFolder(run);
});

test('the window counts the connections Python holds and refreshes on its interval', async () => {
  await main.locator('.menu-top[data-use="?TOOLS"] .menu-title').click();
  await main.locator('.menu-item[data-use="?TOOLSADVANCED"]').hover();
  await main.locator('.menu-item[data-use="?TOOLSWIRELACESTATISTICS"]').click();
  await win().waitFor();
  assert.equal(await win().locator('.titlebar .title').textContent(), 'Wirelace Stats Window');
  assert.equal(await field('?WIRELACESTATS').textContent(), ' Wirelace DLL Queue Statistics ');
  assert.equal(await field('?UpdateHS').inputValue(), '100');
  // The SMTP and POP3 ports listen; nobody is connected.
  await until('?SIMPLRIZAVUDLISTENINGPORTS_SIZE', '2 ports', (n) => n === 2);
  const idle = await until('?SIMPLRIZAVUDCONNECTIONS_SIZE', 'no connection', (n) => n === 0);
  const received = await number('?BYTESRECEIVED');
  const sent = await number('?BYTESSENT:2');
  // The process's size in KB or MB, as it fits.
  assert.match(await field('?VIRTUALSIZE').textContent(), /^[1-9]\d* (KB|MB)$/);

  const quit = await holdSessions();
  try {
    await until('?SIMPLRIZAVUDCONNECTIONS_SIZE', 'the held sessions', (n) => n === idle + 2 * SESSIONS);
    await until('?BYTESRECEIVED', 'the EHLO commands', (n) => n > received);
    await until('?BYTESSENT:2', 'the greetings', (n) => n > sent);
    await screenshot(win(), 'net-stats-1-sessions');
  } finally {
    await quit();
  }
  await until('?SIMPLRIZAVUDCONNECTIONS_SIZE', 'the sessions gone', (n) => n === idle);

  // Interval 0: typing it gives the window the new value at once (the timer tick takes it: the
  // tick then stops the timer), leaving the field sets the timer. So one tick, due before either
  // came, may still refresh once, however late a loaded machine runs or draws it; after that
  // the marker stands still over more than two former intervals. Every marker the page draws
  // from the moment the window holds 0 is recorded.
  await field('?UpdateHS').fill('0');
  await field('?UpdateHS').press('Tab');
  await waitPage(page, 'the program took interval 0', () => document.querySelector(
    'section.win[data-procedure="WirelaceStats"] [data-use="?UpdateHS"]').dataset.kept === '0');
  await page.evaluate(() => {
    const spin = () => document.querySelector(
      'section.win[data-procedure="WirelaceStats"] [data-use="?SPIN"]').textContent;
    const seen = [spin()];
    window.spinsSeen = seen;
    new MutationObserver(() => {
      if (spin() !== seen.at(-1)) seen.push(spin());
    }).observe(document.querySelector('section.win[data-procedure="WirelaceStats"]'),
      { subtree: true, childList: true, characterData: true });
  });
  await page.waitForTimeout(4000);
  const seen = await page.evaluate(() => window.spinsSeen);
  assert.ok(seen.length <= 2, `no refresh with interval 0 but the tick due when it was typed: ${seen}`);
  const spin = seen.at(-1);
  await field('?Refresh').click();
  await waitPage(page, 'the marker turned', ([s]) => document.querySelector(
    'section.win[data-procedure="WirelaceStats"] [data-use="?SPIN"]').textContent !== s, [spin]);
  await screenshot(win(), 'net-stats-2-stopped');
  await assertNothingRefused(run.browser);

  await field('?Close').click();
  await win().waitFor({ state: 'detached' });
});
