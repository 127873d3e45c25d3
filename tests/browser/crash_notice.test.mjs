// The notice of a crash report at the start, in an 800 x 600 page against the real program
// (argument 1: mailserver) on a data folder the wizard made (a mailbox, tips shown at start)
// with a report left by the crash of the run before: the notice opens in front, uncovered, and
// the tip of the day waits until it is closed.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { firstConfiguration, loadChromium, screenshot, waitPage } from './harness.mjs';
import { startOnDataFolder, stopOnDataFolder } from './options_window.mjs';
import { inReach, tasksTold } from './every_window.mjs';

const chromium = await loadChromium();
const SMALL = { width: 800, height: 600 };
// What the crash reporter leaves for the next start (Logs/crash-pending-TIME-N.txt).
const when = Math.floor(Date.now() / 1000) - 60;
const FILES = {
  ...firstConfiguration('  <sendtype>1</sendtype>'),
  [`Logs/crash-pending-${when}-1.txt`]: 'Program : mailserver\nReported error : EXCEPTION_ACCESS_VIOLATION\n',
};

let run, page;
const windowOf = (procedure) => page.locator(`section.win[data-procedure="${procedure}"]`);

before(async () => {
  run = await startOnDataFolder(chromium, process.argv[2], FILES, 'console-crash-notice-', ['SMTP'],
    '127.0.0.1', SMALL, { scrollBars: true });
  ({ page } = run);
});

after(async () => {
  await stopOnDataFolder(run);
});

test('the crash report\'s notice is not covered by the tip of the day, which follows it', async () => {
  const notice = windowOf('ThreadedMessage');
  await notice.waitFor();
  assert.match(await notice.locator('[data-use="?OurMessage"]').inputValue(), /^The program stopped after a fault on /);
  // The start is over (the main window shows): the tip has not opened over the notice.
  await windowOf('Main').waitFor();
  assert.equal(await windowOf('TipOfTheDay').count(), 0, 'the tip waits for the notice');
  const id = await notice.getAttribute('data-id');
  await page.locator(`#tasks .task[data-id="${id}"]`).click();
  assert.deepEqual(await inReach(page, id), []);
  // Its task-bar button names it: the main window's reads the same title.
  assert.equal(await page.locator(`#tasks .task[data-id="${id}"]`).textContent(), 'Crash report');
  assert.deepEqual(await tasksTold(page), []);
  await screenshot(page, 'crash-notice');

  await notice.locator('[data-use="?Close"]').click();
  await notice.waitFor({ state: 'detached' });
  await windowOf('TipOfTheDay').waitFor();
  await waitPage(page, 'the tip shows its text', () =>
    !!document.querySelector('section.win[data-procedure="TipOfTheDay"] [data-use="?tip:TipOfTheDay"]')?.value);
  await screenshot(page, 'crash-notice-then-tip');
});
