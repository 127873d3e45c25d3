// The program's help in headless Chromium against the real program (argument 1: mailserver), as
// an administrator asks for it: F1 in a window, Help > Help Contents and the options window's
// Help button each open a help page in a new tab of the browser, with the page's title, at the
// section of the tab shown; the help is served to the console's sessions only.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  ARTIFACTS, assertNothingRefused, firstConfiguration, loadChromium,
} from './harness.mjs';
import { openOptions, startOnDataFolder, stopOnDataFolder, tab } from './options_window.mjs';

const chromium = await loadChromium();

let run, page, main;

// Does `act` and returns the help page it opened in a new tab, once loaded.
async function opened(act) {
  const [tab] = await Promise.all([run.browser.context.waitForEvent('page'), act()]);
  await tab.waitForLoadState();
  return tab;
}

before(async () => {
  run = await startOnDataFolder(chromium, process.argv[2], firstConfiguration('  <sendtype>1</sendtype>'),
    'console-help-', ['SMTP', 'POP3']);
  ({ page, main } = run);
});

after(async () => {
  await stopOnDataFolder(run);
});

test('F1, Help Contents and a Help button open the help pages in new tabs', async () => {
  // F1 in the main window: its page, at the tab shown (Status, the first).
  await main.locator('[data-use="?MAILBOXESLIST2"]').click();
  let help = await opened(() => page.keyboard.press('F1'));
  assert.equal(await help.title(), 'The main window \u2013 Tarnbeck Devev Udizev Help');
  assert.equal(new URL(help.url()).hash, '#page-1');
  assert.equal(await help.locator('section#page-1 h2').textContent(), 'Status');
  // A help page is a document that scrolls: taken as it shows in the browser.
  await help.screenshot({ path: `${ARTIFACTS}help-main-window.png` });
  await help.close();

  // Help > Help Contents: the contents, whose links lead to the pages.
  await main.locator('.menu-top[data-use="?FILEHELP"] .menu-title').click();
  help = await opened(() => main.locator('.menu-item[data-use="?HELPHELPCONTENTS"]').click());
  assert.equal(await help.title(), 'Help Contents \u2013 Tarnbeck Devev Udizev Help');
  await help.locator('a', { hasText: 'Options' }).first().click();
  await help.waitForLoadState();
  assert.equal(await help.locator('h1').textContent(), 'Options');
  await help.close();

  // The options window's Help button: the page of the tab shown.
  const options = await openOptions(main);
  await tab(options, 'Send');
  help = await opened(() => options.locator('[data-use="?ButtonHelp"]').click());
  assert.match(help.url(), /\/help\/toolsoptions\.html#page-3$/);
  assert.equal(await help.locator('section#page-3 h2').textContent(), 'Send');
  await help.screenshot({ path: `${ARTIFACTS}help-options-send.png` });
  await help.close();
  await options.locator('[data-use="?Cancel"]').click();
  await assertNothingRefused(run.browser);
});

test('the help is for the console\'s sessions only', async () => {
  const r = await fetch(`${run.program.origin}/help/index.html`);
  assert.equal(r.status, 403);
  const none = await page.evaluate(async () => (await fetch('/help/nosuchpage.html')).status);
  assert.equal(none, 404);
});
