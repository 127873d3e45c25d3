// Context help in headless Chromium against the real program (argument 1: mailserver, argument
// 2: tipwell_seed, which writes tips into the data folder's tip file): a right click on a
// control of the options window offers "What's This?", which opens that control's tip in a
// window of its own near the control; its web link opens in a new tab of the operator's browser
// (never on the server), its button that would run a program is refused with a message, its tip
// link works, Back and Forward step through the tips seen, and the close icon closes it. A control without a tip shows "No
// Help for This Topic". The question-mark button in the title bar, then a click on a control,
// does the same. The options window goes on taking input while a tip is open.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { firstConfiguration, loadChromium, screenshot, waitPage, WAIT } from './harness.mjs';
import { openOptions, startOnDataFolder, stopOnDataFolder, tab } from './options_window.mjs';

const chromium = await loadChromium();
const SEED = process.argv[3];

let run, page, main, opener, options, site, sitePort;
const siteRequests = [];
const tips = () => page.locator('section.win[data-procedure="TipwellTipWindow"]');
const tipText = async () => (await tips().locator('.client').innerText()).replace(/\s+/g, ' ').trim();
const opened = () => fs.existsSync(path.join(opener, 'opened')) &&
  fs.readFileSync(path.join(opener, 'opened'), 'utf8');

async function whatsThis(win, use) {
  await win.locator(`[data-use="${use}"]`).click({ button: 'right' });
  const item = page.locator('.popup .menu-item', { hasText: "What's This?" });
  await item.waitFor({ timeout: WAIT });
  await item.click();
  await tips().waitFor({ timeout: WAIT });
}

async function waitTipShowing(text) {
  await waitPage(page, `the tip shows "${text}"`, (t) => {
    const w = document.querySelector('section.win[data-procedure="TipwellTipWindow"] .client');
    return !!w && w.innerText.replace(/\s+/g, ' ').includes(t);
  }, text);
}

// Nothing the program does may start a program on the server: the stand-in opener never runs.
function nothingOpenedOnTheServer() {
  assert.equal(opened(), false);
}

before(async () => {
  // The web page a tip's link names, on loopback: the operator's browser opens it.
  site = http.createServer((req, res) => {
    siteRequests.push(req.url);
    res.setHeader('Content-Type', 'text/html');
    res.end('<title>The guide</title>The guide.');
  });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  sitePort = site.address().port;
  // What the program would ask the desktop to open or run is only noted.
  opener = fs.mkdtempSync('/tmp/console-opener-');
  fs.writeFileSync(path.join(opener, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${opener}/opened'\n`, { mode: 0o755 });
  process.env.PATH = `${opener}:${process.env.PATH}`;
  run = await startOnDataFolder(chromium, process.argv[2],
    firstConfiguration('  <sendtype>1</sendtype>'), 'console-help-', ['SMTP']);
  ({ page, main } = run);
  // Two tips: the OK button's, with a rule, a web link with a shown text, a tip link, a bullet
  // and a button that runs a program; and the tip the link opens (any window, by its name).
  execFileSync(SEED, [path.join(run.data, 'tipwell.twh'),
    'ToolsOptions', '?OK', 'BUTTON',
    `Keeps your changes|and closes the window.\r\n<HR>\r\nRead <S"the guide"127.0.0.1:${sitePort}/guide> ` +
    'or <LNK=More Help>.\r\n<T>Press <B1> to run it.',
    '[B1]CALL;EXExdg-open button-pressed\u00abTOOLTIP;Runs the helper\u00ab[S  1]FONT;,,128,700\u00ab',
    '', 'MoreHelp', '', 'The second page of help.', ''].map((a) => a.replaceAll('\u00ab', '^')));
  // The tip of the day opens at start; it would lie over the options window.
  const tipOfTheDay = page.locator('section.win[data-procedure="TipOfTheDay"]');
  await tipOfTheDay.waitFor({ timeout: WAIT });
  await tipOfTheDay.locator('.titlebar .close').click();
  await tipOfTheDay.waitFor({ state: 'detached', timeout: WAIT });
  options = await openOptions(main);
});

after(async () => {
  await stopOnDataFolder(run);
  fs.rmSync(opener, { recursive: true, force: true });
  if (site) site.close();
});

test('What\'s This? opens the tip of the control, with working links, buttons and history', async () => {
  await whatsThis(options, '?OK');
  await waitTipShowing('Keeps your changes');
  const text = await tipText();
  assert.match(text, /Keeps your changes and closes the window\./);
  assert.match(text, /Read the guide or More Help \./);
  assert.match(text, /Press .*to run it\./);
  // Near the control: the tip's window ends left of and above the OK button.
  const okBox = await options.locator('[data-use="?OK"]').boundingBox();
  const tipBox = await tips().boundingBox();
  assert.ok(tipBox.x + tipBox.width <= okBox.x + 4 && tipBox.y + tipBox.height <= okBox.y + 40,
    `the tip (${JSON.stringify(tipBox)}) lies left of and above OK (${JSON.stringify(okBox)})`);
  // The first run is bold, in the colour its setting gives.
  const first = tips().locator('.ctl[data-kind="string"]').first();
  assert.equal(await first.evaluate((e) => getComputedStyle(e).fontWeight), '700');
  await screenshot(page, 'help-tip');

  // The options window is not held up by the tip.
  await tab(options, 'Extra');
  await tab(options, 'Info');
  await tips().dispatchEvent('pointerdown');  // a press on the tip brings it to the front again

  // The web link opens in a new tab of this browser.
  const [tab2] = await Promise.all([
    run.browser.context.waitForEvent('page', { timeout: WAIT }),
    tips().locator('.ctl[data-kind="link"]', { hasText: 'the guide' }).click(),
  ]);
  await tab2.waitForURL(`http://127.0.0.1:${sitePort}/guide`, { timeout: WAIT });
  assert.deepEqual(siteRequests.filter((u) => u === '/guide'), ['/guide']);
  await tab2.close();
  // A button that would run a program on the server is refused, and says so.
  await tips().locator('.ctl[data-kind="button"]:not([data-use])').click();
  const box = page.locator('.msgbox');
  await box.waitFor({ timeout: WAIT });
  assert.equal(await box.locator('.msgtext').textContent(),
    'A tip does not run programs. This button asks for: xdg-open button-pressed');
  await screenshot(page, 'help-tip-exe-refused');
  await box.locator('button', { hasText: 'OK' }).click();
  await box.waitFor({ state: 'detached', timeout: WAIT });
  nothingOpenedOnTheServer();

  await tips().locator('.ctl[data-kind="link"]', { hasText: 'More Help' }).click();
  await waitTipShowing('The second page of help.');
  await screenshot(page, 'help-tip-linked');
  await tips().locator('[data-use="?BACK"]').click();
  await waitTipShowing('Keeps your changes');
  assert.equal(await tips().locator('[data-use="?FORWARD"]').isVisible(), true);
  await tips().locator('[data-use="?FORWARD"]').click();
  await waitTipShowing('The second page of help.');
  assert.equal(await tips().locator('[data-use="?FORWARD"]').isVisible(), false);

  await tips().locator('[data-use="?CLOSEICON"]').click();
  await tips().waitFor({ state: 'detached', timeout: WAIT });
});

test('a control without a tip shows "No Help for This Topic"; the menu can be dismissed', async () => {
  await whatsThis(options, '?ButtonHelp');
  await waitTipShowing('No Help for This Topic');
  await screenshot(page, 'help-no-tip');
  await tips().locator('[data-use="?CLOSEICON"]').click();
  await tips().waitFor({ state: 'detached', timeout: WAIT });

  // A right click whose menu is dismissed opens nothing.
  await options.locator('[data-use="?OK"]').click({ button: 'right' });
  await page.locator('.popup .menu-item').first().waitFor({ timeout: WAIT });
  await page.locator('.popup-catcher').click({ position: { x: 5, y: 5 } });
  await page.locator('.popup').waitFor({ state: 'detached', timeout: WAIT });
  assert.equal(await tips().count(), 0);
});

test('the question-mark button, then a click on a control, opens its tip instead of acting', async () => {
  const help = options.locator('.titlebar .help-button');
  assert.equal(await help.isVisible(), true);
  await help.click();
  await options.locator('[data-use="?OK"]').click();
  await tips().waitFor({ timeout: WAIT });
  await waitTipShowing('Keeps your changes');
  assert.equal(await options.count(), 1, 'OK was not pressed: the options window is open');
  await screenshot(page, 'help-question-mark');
  await tips().locator('[data-use="?CLOSEICON"]').click();
  await tips().waitFor({ state: 'detached', timeout: WAIT });
  // The next click is the control's own again.
  assert.equal(await options.evaluate((e) => e.classList.contains('help-armed')), false);
});
