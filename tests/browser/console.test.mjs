// The web console in headless Chromium against the demo program (argument 1): what the
// operator sees and does, and what a stranger or a foreign page cannot do.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  assertNothingRefused, checkForeignPost, checkTokenRefused, loadChromium, openBrowser, screenshot,
  startProgram, stopProgram, waitPage as waitIn, withTimeout,
  chooseTab, programEnd
} from './harness.mjs';

const chromium = await loadChromium();
// The demo program has no pictures: its windows show placeholders.
const DEMO = { placeholders: true };

let demo;     // the running demo program
let browser;  // { context, page, refused }
let page;
let main;     // the main window's frame

const waitPage = (what, fn, arg) => waitIn(page, what, fn, arg);
const logOf = (use) => `section.win[data-procedure="Main"] [data-use="${use}"]`;
function logShows(text) {
  return waitPage(`the event log shows "${text}"`,
    ([sel, t]) => (document.querySelector(sel)?.value || '').includes(t), [logOf('?EventLog'), text]);
}
// Waits until the event log has `n` lines that are `text`, whole.
function logLines(text, n = 1) {
  return waitPage(`the event log shows "${text}" ${n} times`,
    ([sel, t, k]) => (document.querySelector(sel)?.value || '').split('\n').filter((l) => l === t).length >= k,
    [logOf('?EventLog'), text, n]);
}
async function logCount(text) {
  const log = await main.locator('[data-use="?EventLog"]').inputValue();
  return log.split('\n').filter((l) => l === text).length;
}

before(async () => {
  demo = await startProgram(process.argv[2], ['/console=0']);
  browser = await openBrowser(chromium);
  page = browser.page;
  main = page.locator('section.win[data-procedure="Main"]');
});

after(async () => {
  if (browser) await browser.close();
  stopProgram(demo);
});

test('the main window appears first, with its state and the tray badge', async () => {
  await page.goto(demo.address);
  assert.equal(new URL(page.url()).search, '', 'the token is gone from the address bar');
  await main.waitFor();
  assert.equal(await page.locator('section.win').first().getAttribute('data-procedure'), 'Main');
  assert.equal(await main.locator('.titlebar .title').textContent(), 'Demo Mail Server');
  assert.deepEqual(await main.locator('.c-sheet .tab').allTextContents(),
    ['Status', 'Sending Log', 'Settings']);
  assert.equal(await main.locator('[data-use="?StatusSend"]').textContent(), 'Idle');
  const rows = main.locator('[data-use="?MailBoxesList"] tbody tr');
  assert.equal(await rows.count(), 4);
  assert.match(await rows.nth(0).getAttribute('class'), /chosen/);
  assert.match(await rows.nth(3).getAttribute('class'), /row-warning/);
  assert.equal(await rows.nth(3).locator('td').nth(1).textContent(), 'Outbox');
  assert.equal(await main.locator('[data-use="?DontHangUp"] input').isChecked(), false);
  assert.equal(await main.locator('[data-use="?Go"]').textContent(), 'Send & Collect');
  // What lies on the tabs not chosen is not shown.
  assert.equal(await main.locator('[data-use="?ServerName"]').isVisible(), false);
  const tray = page.locator('#tray');
  assert.equal(await tray.getAttribute('data-icon'), '~SERVER.ICO');
  assert.equal(await tray.getAttribute('title'), 'Demo Mail Server - idle');
  await screenshot(main, 'main-window', DEMO);
});

test('pressing Send Now posts the accepted event: the log and the tray badge show it', async () => {
  await main.locator('[data-use="?SendNow"]').click();
  await logShows('Accepted ?SendNow');
  await waitPage('the tray badge shows the busy icon and tip', () => {
    const t = document.querySelector('#tray');
    return t.dataset.icon === '~BUSY.ICO' && t.title === 'Demo Mail Server - sending';
  });
  assert.equal(await main.locator('[data-use="?StatusSend"]').textContent(), 'Sending 1 of 3');
  assert.equal(await main.locator('[data-use="?ProgressSend"]').getAttribute('aria-valuenow'), '33');
  await main.locator('[data-use="?URLProduct"]').click();
  await logShows('Accepted ?URLProduct');
});

// Presses `button` (a locator) with the pointer, and while the pointer is down the page gets the
// latest state with `change` made to the control of data-use `use` (the page's requests for news
// go through here: each gets the program's answer, but for the one waiting then, which gets the
// changed state at once); `drawn` (a function run in the page) tells when the page drew it.
async function pressThroughRedraw(button, use, change, drawn) {
  let last = null, requests = 0, waiters = [], used = false, redraw;
  const wanted = new Promise((resolve) => { redraw = resolve; });
  const seen = (n) => (requests >= n ? Promise.resolve() : new Promise((r) => waiters.push([n, r])));
  await page.route('**/api/state*', async (route) => {
    ++requests;
    waiters = waiters.filter(([n, r]) => (requests >= n ? (r(), false) : true));
    const real = route.fetch().then(async (response) => ({ response, json: await response.json() }));
    real.catch(() => {});  // the page went on without it
    try {
      const got = used || !last ? await real : await Promise.race([real, wanted.then(() => null)]);
      if (got) {
        last = got;
        return await route.fulfill({ response: got.response });
      }
      used = true;
      const state = structuredClone(last.json);
      for (const w of state.windows) for (const c of w.controls) if (c.use === use) change(c);
      return await route.fulfill({ status: 200, headers: last.response.headers(), body: JSON.stringify(state) });
    } catch (e) {
      return route.abort().catch(() => {});  // the page went away (the browser closes)
    }
  });
  try {
    await page.reload();
    await button.waitFor();
    await withTimeout(seen(2), 20000, 'a request for news after the first answer');
    const text = await button.locator('span').boundingBox();
    await page.mouse.move(text.x + text.width / 2, text.y + text.height / 2);
    await page.mouse.down();
    redraw();
    await waitPage('the button is drawn again with the pointer down on it', drawn);
    await page.mouse.up();
  } finally {
    await page.unroute('**/api/state*');
  }
}

test('a press holds when a model draws its button again between the pointer going down and up', async () => {
  // Its tip changes: the button is drawn again.
  const pressed = await logCount('Accepted ?SendNow');
  await pressThroughRedraw(main.locator('[data-use="?SendNow"]'), '?SendNow', (c) => { c.tip = 'Pressed meanwhile'; },
    () => document.querySelector('section.win[data-procedure="Main"] [data-use="?SendNow"]')?.title === 'Pressed meanwhile');
  await logLines('Accepted ?SendNow', pressed + 1);
  // A button of the row at a window's foot grows: the row's groups are laid out anew.
  await main.locator('[data-use="?OpenTool"]').click();
  const tool = page.locator('section.win[data-procedure="ToolWindow"]');
  await tool.waitFor();
  await pressThroughRedraw(tool.locator('[data-use="?Close"]'), '?Close', (c) => { c.pos[2] += 4; },
    () => document.querySelector('section.win[data-procedure="ToolWindow"] [data-use="?Close"]')?.offsetWidth > 90);
  await tool.waitFor({ state: 'detached' });
  await logShows('Tool window closed');
});

test('lists report the chosen row, alerted keys and header presses', async () => {
  const list = main.locator('[data-use="?MailBoxesList"]');
  await list.locator('tbody tr').nth(1).click();
  await logShows('NewSelection ?MailBoxesList = 2');
  await list.press('Delete');
  await logShows('AlertKey ?MailBoxesList = 736');
  await list.locator('th').nth(2).click();
  await logShows('MouseDown ?MailBoxesList = column 3');
  // The sorted column's header shows its arrow; a second press turns it round.
  await list.locator('th.sorted-up').nth(0).waitFor();
  assert.match(await list.locator('th').nth(2).getAttribute('class'), /sorted-up/);
  await list.locator('th').nth(2).click();
  await list.locator('th.sorted-down').nth(0).waitFor();
  assert.equal(await list.locator('th.sorted-up, th.sorted-down').count(), 1);
  // A double click opens a property dialog inside the main window's event, on its thread:
  // the main window waits behind it.
  await list.locator('tbody tr').nth(2).dblclick();
  await logShows('AlertKey ?MailBoxesList = 258');
  const dialog = page.locator('section.win[data-procedure="UpdateMailBox"]');
  await dialog.waitFor();
  assert.match(await dialog.getAttribute('class'), /modal/);
  assert.match(await main.getAttribute('class'), /blocked/);
  const name = dialog.locator('[data-use="?Name"]');
  assert.equal(await name.inputValue(), 'support');
  await name.fill('helpdesk');
  await screenshot(page, 'property-dialog', DEMO);
  await name.press('Enter');  // the default button: OK
  await dialog.waitFor({ state: 'detached' });
  await logShows('Mailbox renamed to helpdesk');
  assert.equal(await list.locator('tbody tr').nth(2).locator('td').nth(1).textContent(), 'helpdesk');
  assert.doesNotMatch(await main.getAttribute('class'), /blocked/);
});

test('PageDown and PageUp move a list\'s highlight by the rows it shows', async () => {
  await chooseTab(main.locator('.c-sheet .tab', { hasText: 'Sending Log' }));
  await logShows('NewSelection ?TabWholeLot = 2');
  const list = main.locator('[data-use="?ListSendLog"]');
  await list.locator('tbody tr').nth(0).click();
  await logLines('NewSelection ?ListSendLog = 1');
  // The rows wholly in view below the header: a page.
  const shown = await list.evaluate((e) => {
    const box = e.getBoundingClientRect();
    const top = box.top + e.querySelector('thead').offsetHeight;
    return [...e.querySelectorAll('tbody tr')].filter((tr) => {
      const r = tr.getBoundingClientRect();
      return r.top >= top - 1 && r.bottom <= box.top + e.clientHeight + 1;
    }).length;
  });
  assert.ok(shown >= 3 && shown < 40, `${shown} rows shown`);
  await list.press('PageDown');
  await logLines(`NewSelection ?ListSendLog = ${1 + shown}`);
  await list.press('PageUp');
  await logLines('NewSelection ?ListSendLog = 1', 2);
  assert.equal(await logCount(`NewSelection ?ListSendLog = ${1 + shown}`), 1);
  // At the end a page down stays on the last row.
  await list.press('End');
  await logLines('NewSelection ?ListSendLog = 40');
  await list.press('PageDown');
  await list.press('PageUp');
  await logLines(`NewSelection ?ListSendLog = ${40 - shown}`);
  assert.equal(await logCount('NewSelection ?ListSendLog = 40'), 1);
  await chooseTab(main.locator('.c-sheet .tab', { hasText: 'Status' }));
  await logShows('NewSelection ?TabWholeLot = 1');
});

test('typed values, tabs, options, drop lists and menus reach the window', async () => {
  await chooseTab(main.locator('.c-sheet .tab', { hasText: 'Settings' }));
  await logShows('NewSelection ?TabWholeLot = 3');
  const name = main.locator('[data-use="?ServerName"]');
  await name.waitFor({ state: 'visible' });
  assert.equal(await name.inputValue(), 'mail.example.org');
  // A password is masked, and its value never comes to the page: dots say one is set; what is
  // typed replaces it.
  const password = main.locator('[data-use="?Password"]');
  assert.equal(await password.getAttribute('type'), 'password');
  assert.equal(await password.inputValue(), '');
  assert.equal(await password.getAttribute('placeholder'), '\u2022'.repeat(8));
  const state = await page.evaluate(async () => (await fetch('/api/state?since=-1', { headers: { 'X-Console-Key': sessionStorage.getItem('consoleKey') } })).text());
  assert.ok(!state.includes('secret'), 'the password is not in the snapshot');
  assert.match(state, /"masked":true/);
  await password.fill('n3w pass');
  await password.press('Tab');
  await logShows('Accepted ?Password = n3w pass');
  await name.fill('mx.example.com');
  await name.press('Enter');
  await logShows('Accepted ?ServerName = mx.example.com');

  const relayHost = main.locator('[data-use="?RelayHost"]');
  assert.equal(await relayHost.isDisabled(), true, 'the relay group starts disabled');
  await main.locator('[data-use="?UseRelay"]').click();
  await logShows('Accepted ?UseRelay = 1');
  await waitPage('the relay host can be typed in',
    (sel) => !document.querySelector(sel).disabled, logOf('?RelayHost'));
  await main.locator('[data-use="?SendType:3"]').click();
  await logShows('Accepted ?SendType = 3');
  await main.locator('[data-use="?Kind"]').selectOption({ index: 2 });
  await logShows('NewSelection ?Kind = 3');
  await main.locator('[data-use="?Threads"]').fill('5');
  await logShows('NewSelection ?Threads = 5');
  await main.locator('[data-use="?ServerIP"] input').fill('127.0.0.1');
  await main.locator('[data-use="?ServerIP"] input').press('Tab');
  await logShows('Accepted ?ServerIP = 127.0.0.1');
  await screenshot(main, 'settings-tab', DEMO);

  // A menu item, with a greyed one beside it in a submenu.
  await main.locator('.menu-top[data-use="?Tools"] .menu-title').click();
  assert.deepEqual(await main.locator('.menu-top[data-use="?Tools"] > .menu-panel > *').evaluateAll(
    (rows) => rows.map((r) => r.className)), ['menu-item', 'menu-item', 'menu-item submenu']);
  await main.locator('.menu-item[data-use="?ToolsAdvanced"]').hover();
  assert.match(await main.locator('.menu-item[data-use="?ToolsCrash"]').getAttribute('class'), /disabled/);
  await screenshot(page, 'menu', DEMO);
  await main.locator('.menu-item[data-use="?ToolsReRead"]').click();
  await logShows('Accepted ?ToolsReRead');
  await chooseTab(main.locator('.c-sheet .tab', { hasText: 'Status' }));
  await logShows('NewSelection ?TabWholeLot = 1');
  // Enter sent the typed name; leaving the field later does not send it again. Neither did the
  // property dialog's field when Enter closed the dialog (the window was gone: refused).
  assert.equal(await logCount('Accepted ?ServerName = mx.example.com'), 1);
  await assertNothingRefused(browser);
});

test('a message box appears and is answered', async () => {
  await main.locator('[data-use="?Ask"]').click();
  const box = page.locator('.msgbox');
  await box.waitFor();
  assert.equal(await box.locator('.msgtext').textContent(),
    'Delete the old messages?\nThey are more than 30 days old.');
  assert.deepEqual(await box.locator('.msgbuttons button').allTextContents(), ['Yes', 'No']);
  assert.equal(await box.locator('button.default').textContent(), 'No');
  await screenshot(page, 'message-box', DEMO);
  await box.locator('button', { hasText: 'Yes' }).click();
  await box.waitFor({ state: 'detached' });
  await logShows('Answer: Yes');
});

test('a window opened on another thread appears and closes', async () => {
  await main.locator('[data-use="?OpenTool"]').click();
  const tool = page.locator('section.win[data-procedure="ToolWindow"]');
  await tool.waitFor();
  assert.notEqual(await tool.getAttribute('data-thread'), await main.getAttribute('data-thread'));
  await tool.locator('[data-use="?Note"]').fill('hello');
  await screenshot(page, 'tool-window', DEMO);
  // Kept on top, it stays in front of a window the operator reaches for; then no longer.
  const z = (w) => w.evaluate((e) => Number(e.style.zIndex));
  await tool.locator('[data-use="?OnTop"]').check();
  await waitPage('the tool window is on top', () =>
    Number(document.querySelector('section.win[data-procedure="ToolWindow"]').style.zIndex) >= 1000000);
  await main.locator('.titlebar .title').click();
  assert.ok(await z(tool) > await z(main), 'the window kept on top stays in front');
  await tool.locator('[data-use="?OnTop"]').uncheck();
  await waitPage('the tool window is no longer on top', () =>
    Number(document.querySelector('section.win[data-procedure="ToolWindow"]').style.zIndex) < 1000000);
  await main.locator('.titlebar .title').click();
  assert.ok(await z(main) > await z(tool), 'the main window comes in front of it now');
  await tool.locator('[data-use="?Close"]').click();
  await tool.waitFor({ state: 'detached' });
  await logShows('Tool window closed');
});

test('the tray menu hides the main window and a tray click shows it again', async () => {
  const tray = page.locator('#tray');
  await tray.click({ button: 'right' });
  const menu = page.locator('.popup');
  await menu.waitFor();
  assert.deepEqual(await menu.locator('.menu-item .text').allTextContents(), [
    'Show Demo Mail Server', 'Hide Demo Mail Server', 'Send & Collect',
    'Exit & Shutdown Gracefully']);
  await screenshot(page, 'tray-menu', DEMO);
  await menu.locator('.menu-item', { hasText: 'Hide' }).click();
  await main.waitFor({ state: 'detached' });
  assert.match(await page.locator('.task', { hasText: 'Demo Mail Server' }).getAttribute('class'),
    /hidden-window/);
  await tray.click();
  await main.waitFor();
  await logShows('Shown from the tray');
  // The close box hides it too: the program keeps serving.
  await main.locator('.titlebar .close').click();
  await main.waitFor({ state: 'detached' });
  await tray.click();
  await main.waitFor();
  await logShows('Hidden to the tray');
  await assertNothingRefused(browser);
});

test('a request without the token is refused', async () => {
  await checkTokenRefused(demo, browser);
  await main.waitFor();
});

test('a POST from another origin is refused, even with the session cookie', async () => {
  const id = Number(await main.getAttribute('data-id'));
  const feq = Number(await main.locator('[data-use="?SendNow"]').getAttribute('data-feq'));
  const pressed = await logCount('Accepted ?SendNow');
  await checkForeignPost(demo, browser, { window: id, feq, event: 'accepted' });
  await waitPage('the one accepted press is logged', ([sel, n]) =>
    (document.querySelector(sel)?.value || '').split('\n').filter((l) => l === 'Accepted ?SendNow').length === n,
  [logOf('?EventLog'), pressed + 1]);
});

test('the program ends from its File menu without a fault', async () => {
  await main.locator('.menu-top[data-use="?File"] .menu-title').click();
  await main.locator('.menu-item[data-use="?FileExit"]').click();
  const { code, signal } = await programEnd(demo, 20000, 'the demo ended');
  assert.equal(signal, null);
  assert.equal(code, 0, demo.output());
  assert.match(demo.output(), /Demo ended/);
});
