// The console page over the program's life, in headless Chromium against the real program
// (argument 1: mailserver): a page left idle shows no alarm; a page open while the program is
// stopped says that the program is not running, and comes back by itself when the program is
// started again on the same data folder (the same token), without a reload, and shows nothing
// of the boxes of the run that stopped; so does a page that met another program on the
// console's port meanwhile (another data folder: another token), and one loaded again while the
// other program answers. After a restart with a new token an open page, and one loaded again,
// says that the console has a new token.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import {
  ARTIFACTS, assertNothingRefused, firstConfiguration, loadChromium, openBrowser, screenshot, startProgram,
  stopProgram, waitPage, withTimeout, WAIT, programEnd
} from './harness.mjs';

const chromium = await loadChromium();
const BINARY = process.argv[2];
// Longer than the program's longest wait before it answers a request for news (25 s), with room.
const IDLE_MS = 30000;

let work, data, program, browser, page;

const start = (console, folder = data, ...more) =>
  startProgram(BINARY, [`/console=${console}`, '/smtpport=0', '/popport=0', `/data=${folder}`, ...more], { cwd: work });

async function stopGracefully(run) {
  run.child.kill('SIGTERM');
  const { code } = await programEnd(run, 60000, 'the program to end');
  assert.equal(code, 0);
}

const status = () => page.locator('#status').textContent();

// A data folder of the first configuration, below the test's folder (made once).
function dataFolder(name) {
  const folder = path.join(work, name);
  if (fs.existsSync(folder)) return folder;
  fs.mkdirSync(folder, { mode: 0o700 });
  for (const [file, text] of Object.entries(firstConfiguration('  <sendtype>1</sendtype>')))
    fs.writeFileSync(path.join(folder, file), text);
  return folder;
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'console-life-'));
  data = dataFolder('Data');
  program = await start(0);
  browser = await openBrowser(chromium);
  page = browser.page;
  await page.goto(program.address);
  await waitPage(page, 'the page is connected', () => document.querySelector('#status').textContent === 'Connected');
});

after(async () => {
  if (browser) await browser.close();
  stopProgram(program);
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('an idle page shows no alarm', async () => {
  // Every change of the status line is noted: an alarm that comes and goes counts too.
  await page.evaluate(() => {
    window.statusSeen = [];
    new MutationObserver(() => window.statusSeen.push(document.querySelector('#status').textContent))
      .observe(document.querySelector('#status'), { childList: true, characterData: true, subtree: true });
  });
  await new Promise((r) => setTimeout(r, IDLE_MS));  // nothing to wait for: the absence is the test
  const seen = await page.evaluate(() => window.statusSeen);
  assert.deepEqual(seen.filter((s) => s !== 'Connected'), [], 'the status line changed');
  assert.equal(await status(), 'Connected');
  assert.equal(await page.locator('#status.bad').count(), 0);
});

test('a stopped program is said to be not running, and the page comes back with it', async () => {
  const port = new URL(program.origin).port;
  // A box of the program's is open as it stops (the tray badge's menu).
  await waitPage(page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
  await page.locator('#tray').click({ button: 'right' });
  await page.locator('#prompts .popup[data-prompt]').waitFor({ timeout: WAIT });
  await stopGracefully(program);
  await waitPage(page, 'the page says the program is not running',
    () => /^The program is not running/.test(document.querySelector('#status').textContent));
  assert.equal(await page.locator('p.locked').count(), 0, 'the page is not locked');
  assert.equal(await page.locator('#prompts [data-prompt]').count(), 0, 'no box of the stopped run shows');
  // The program is down: the page as it shows (the layout check would fetch its pictures).
  await page.screenshot({ path: `${ARTIFACTS}console-program-not-running.png` });

  program = await start(port);
  assert.equal(program.origin, `http://127.0.0.1:${port}`);
  await withTimeout(page.waitForFunction(
    () => document.querySelector('#status').textContent === 'Connected', null, { timeout: 60000 }),
  70000, 'the page to come back');
  // The session goes on: the tray badge is back, and the main window opens from it.
  await waitPage(page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
  await page.locator('#tray').click();
  await page.locator('section.win[data-procedure="Main"]').waitFor({ timeout: WAIT });
  await screenshot(page, 'console-program-back');
  await assertNothingRefused(browser);
});

test('a page that met another program on the port goes on when its own is back', async () => {
  const port = new URL(program.origin).port;
  await stopGracefully(program);
  // Another data folder, so another token, on the same console port.
  program = await start(port, dataFolder('Other'));
  await withTimeout(page.waitForFunction(
    () => /^Another program answers at this address/.test(document.querySelector('#status').textContent),
    null, { timeout: 60000 }), 70000, 'the page to meet the other program');
  assert.equal(await page.locator('p.locked').count(), 0, 'the page is not locked');
  await page.screenshot({ path: `${ARTIFACTS}console-another-program.png` });
  await stopGracefully(program);

  program = await start(port);
  await withTimeout(page.waitForFunction(
    () => document.querySelector('#status').textContent === 'Connected', null, { timeout: 60000 }),
  70000, 'the page to come back');
  await waitPage(page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
  if (await page.locator('section.win[data-procedure="Main"]').count() === 0) await page.locator('#tray').click();
  await page.locator('section.win[data-procedure="Main"]').waitFor({ timeout: WAIT });
  await assertNothingRefused(browser);
});

// Until the page says that its own program is connected again, and the session goes on: the
// main window opens.
async function connectedAgain() {
  await withTimeout(page.waitForFunction(
    () => document.querySelector('#status')?.textContent === 'Connected', null, { timeout: 60000 }),
  70000, 'the page to come back');
  await waitPage(page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
  if (await page.locator('section.win[data-procedure="Main"]').count() === 0) await page.locator('#tray').click();
  await page.locator('section.win[data-procedure="Main"]').waitFor({ timeout: WAIT });
}

test('a page loaded again while another program answers waits for its own and goes on', async () => {
  const port = new URL(program.origin).port;
  await stopGracefully(program);
  program = await start(port, dataFolder('Other'));
  const refused = await page.reload();
  assert.equal(refused.status(), 403);
  await withTimeout(page.waitForFunction(
    () => /^Another program answers at this address/.test(document.querySelector('#status')?.textContent),
    null, { timeout: 60000 }), 70000, 'the page loaded again to wait for its own program');
  assert.equal(await page.locator('#refusal').isVisible(), false, 'the refusal is not said to be this page\'s');
  await page.screenshot({ path: `${ARTIFACTS}console-another-program-reloaded.png` });
  await stopGracefully(program);

  program = await start(port);
  await connectedAgain();
  assert.equal(await page.locator('p.locked').count(), 0, 'the page is not locked');
  await assertNothingRefused(browser);
});

test('after a new token the page says so, loaded again too, and the new address opens it', async () => {
  const RENEWED = /^The console has a new token since this page was opened\. Open it with the new address/;
  const port = new URL(program.origin).port;
  const before = program.address;
  await stopGracefully(program);
  program = await start(port, data, '/newtoken');
  assert.notEqual(program.address, before);
  await withTimeout(page.waitForFunction(
    (re) => new RegExp(re).test(document.querySelector('p.locked')?.textContent), RENEWED.source,
    { timeout: 60000 }), 70000, 'the page to say that the console has a new token');
  await page.screenshot({ path: `${ARTIFACTS}console-new-token.png` });
  const refused = await page.reload();
  assert.equal(refused.status(), 403);
  await waitPage(page, 'the page loaded again says that the console has a new token',
    (re) => new RegExp(re).test(document.querySelector('#refusal')?.textContent), RENEWED.source);
  await page.goto(program.address);
  await connectedAgain();
});
