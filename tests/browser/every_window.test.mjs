// Every window the console can show, opened against the real program in an 800 x 600 page
// (arguments: mailserver, the part to run, and tipwell_seed for the part "tips").
// The windows are those the program's sources make (every_window.mjs): each is opened where an
// administrator opens it, on every tab and page it has, brought to the front by its task-bar
// button, and must keep its title bar, close box, buttons and texts on the page, uncovered, or
// within reach by scrolling inside the window, the page itself never scrolling; a picture of
// each is kept. The parts run as ctest cases of their own:
//   tools    the main window and what its menus open, Check Server's tip, a message box
//   options  the options window on every tab, and the property dialog of each of its lists
//   wizard   the configuration wizard on every page
//   access   the login, the password windows, Set User Access and the user and group windows
//   tips     the tip editor's windows
//   send     the windows of a send run
// The part "tools" also checks that every window of the sources is opened by one of them.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import process from 'node:process';
import {
  ITEM, chooseTab, firstConfiguration, greetingPeer, loadChromium, openBrowser, peer, screenshot, waitPage,
} from './harness.mjs';
import { startOnDataFolder, stopOnDataFolder, turnOnTipEditing } from './options_window.mjs';
import {
  NEVER_SHOWN, WHERE, fitsAcross, inReach, promptInReach, tasksTold, windowProcedures,
} from './every_window.mjs';
import { logIn } from './sessions_login.mjs';

const [BINARY, PART, SEED] = process.argv.slice(2);
const SMALL = { width: 800, height: 600 };
// Windows read page by page, each page without scrolling sideways at this size.
const ACROSS = new Set(['Wizard', 'Wizard_EmailClientSetup']);

const chromium = await loadChromium();
let run, page, main;
const seen = new Set();  // the procedures checked

const ids = () => page.evaluate(() => [...document.querySelectorAll('section.win')].map((w) => w.dataset.id));
const byId = (id) => page.locator(`section.win[data-id="${id}"]`);
const windowOf = (procedure) => page.locator(`section.win[data-procedure="${procedure}"]`);

// Checks window `id` as the page shows it now, brought to the front as an administrator finds
// it: by its task-bar button (a window that opened behind another, the send run's, is reached
// so), or pressed where it has none (a tip); then its title bar, close box and buttons must be
// what shows at their places (inReach), the task bar's buttons must tell the windows apart, and
// the wizards must be read without scrolling sideways. Keeps a picture of the page as `shot`.
async function checkWindow(id, shot) {
  const procedure = await byId(id).getAttribute('data-procedure');
  const task = page.locator(`#tasks .task[data-id="${id}"]`);
  if (await task.count()) await task.click();
  else await byId(id).locator('.client').first().dispatchEvent('pointerdown');
  assert.deepEqual(await inReach(page, id), [], `${procedure} (${shot})`);
  if (ACROSS.has(procedure)) assert.deepEqual(await fitsAcross(page, id), [], `${procedure} (${shot})`);
  assert.deepEqual(await tasksTold(page), [], `the task bar (${shot})`);
  await screenshot(page, `every-${shot}`);
  seen.add(procedure);
}

// checkWindow on each tab of each sheet of window `id` that shows its tabs, a sheet on a tab
// on each of its own tabs while that tab is chosen.
async function checkEveryTab(id, shot) {
  await checkWindow(id, shot);
  const done = new Set();
  const visibleTabs = () => byId(id).evaluate((w) => [...w.querySelectorAll('.c-sheet > .tabstrip .tab')]
    .filter((t) => t.offsetParent !== null && !t.disabled).map((t) => t.dataset.feq));
  // The tabs `shown` (feq), each chosen and checked, then the tabs it brings to show.
  const walk = async (shown, depth) => {
    for (const feq of shown) {
      if (done.has(feq) || depth > 3) continue;
      done.add(feq);
      const t = byId(id).locator(`.c-sheet > .tabstrip .tab[data-feq="${feq}"]`);
      if (!await t.isVisible()) continue;  // on a tab no longer chosen
      const label = (await t.textContent()).trim().replace(/[^A-Za-z0-9]+/g, '-');
      const before = new Set(await visibleTabs());
      await chooseTab(t);
      await checkWindow(id, `${shot}-${done.size}-${label}`);
      await walk((await visibleTabs()).filter((f) => !before.has(f)), depth + 1);
    }
  };
  await walk(await visibleTabs(), 0);
}

// Waits until a window not among `old` (ids) shows, or with `orMessage` a message box; its id,
// '' for a message box.
async function newWindow(old, what, orMessage = false) {
  await waitPage(page, `${what} opens`, ([o, box]) =>
    [...document.querySelectorAll('section.win')].some((w) => !o.includes(w.dataset.id)) ||
    (box && !!document.querySelector('#prompts .msgbox')), [old, orMessage]);
  return (await ids()).find((i) => !old.includes(i)) || '';
}

// Closes window `id` by its close box, and every window its closing opens, until only `old`
// are left (a bounded number of times).
async function closeBack(id, old) {
  let next = id;
  for (let round = 0; round < 4 && next; round++) {
    const close = byId(next).locator('.titlebar .close');
    if (await close.isVisible()) await close.click();
    else await byId(next).locator('[data-use="?CLOSEICON"]').click();
    try {
      await waitPage(page, 'the window closes', (o) =>
        [...document.querySelectorAll('section.win')].every((w) => o.includes(w.dataset.id)), old);
      return;
    } catch (e) {
      next = (await ids()).find((i) => !old.includes(i));
    }
  }
  assert.deepEqual(await ids(), old, 'the windows opened closed');
}

async function menu(menuUse, submenu, item) {
  await main.locator(`.menu-top[data-use="${menuUse}"] .menu-title`).click();
  if (submenu) await main.locator(`.menu-item[data-use="${submenu}"]`).hover();
  await main.locator(`.menu-item[data-use="${item}"]`).click();
}

// Opens a window with `act`, checks it on every tab (`pages`: also on every page its Next
// button leads to), then closes it. Its id.
async function openAndCheck(act, shot, { pages = false, keep = false } = {}) {
  const old = await ids();
  await act();
  const id = await newWindow(old, shot);
  await checkEveryTab(id, shot);
  if (pages) await everyPage(id, shot);
  if (!keep) await closeBack(id, old);
  return id;
}

// Walks window `id` with its Next button while it is enabled (at most 20 pages), checking each
// page; on each, a choice that shows more pages (dial-up, a schedule, collecting, another mail
// program) is taken first.
async function everyPage(id, shot) {
  const win = byId(id);
  for (let n = 2; n <= 20; n++) {
    for (const use of ['?ConnectionType:Radio2', '?ScheduleType:Radio2', '?CollectType:Radio2', '?EmailClient:Radio3']) {
      const choice = win.locator(`[data-use="${use}"]`);
      if (await choice.count() && await choice.isVisible() && !await choice.isChecked()) await choice.check();
    }
    const next = win.locator('[data-use="?NextButton"]');
    if (!await next.isVisible() || await next.isDisabled()) return;
    const before = await win.evaluate((w) => w.querySelector('.client').innerText);
    await next.click();
    await waitPage(page, `page ${n} shows`, ([i, b]) =>
      document.querySelector(`section.win[data-id="${i}"] .client`)?.innerText !== b, [id, before]);
    await checkWindow(id, `${shot}-page-${String(n).padStart(2, '0')}`);
  }
}

const PARTS = {
  async tools() {
    test('every window of the program is opened by a part of this test, or never shows', () => {
      const made = [...windowProcedures()].sort();
      assert.ok(made.length > 30, made.join());
      assert.deepEqual(made.filter((p) => !(p in WHERE) && !(p in NEVER_SHOWN)), [], 'windows no part opens');
      assert.deepEqual(Object.keys(WHERE).filter((p) => !made.includes(p)), [], 'windows the sources do not make');
    });

    test('the main window, the tip of the day and each window of the menus', async () => {
      const tip = await windowOf('TipOfTheDay').getAttribute('data-id');
      await checkWindow(tip, 'tip-of-the-day');
      await closeBack(tip, (await ids()).filter((i) => i !== tip));
      await checkEveryTab(await main.getAttribute('data-id'), 'main');
      const items = [
        ['?FILEHELP', null, '?HELPABOUT', 'about'],
        ['?TOOLS', null, '?TOOLSCHECKANTIVIRUSSOFTWARE', 'virus-check'],
        ['?TOOLS', null, '?TOOLSSECONDARYSERVERSETTINGSCREATOR', 'secondary-settings'],
        ['?TOOLS', null, '?TOOLSEDITMAILBOXEMAILS', 'message'],
        ['?TOOLS', '?TOOLSADVANCED', '?TOOLSVIEWDNSMXLOOKUPS', 'dns-mx-info'],
        ['?TOOLS', '?TOOLSADVANCED', '?TOOLSWIRELACESTATISTICS', 'wirelace-stats'],
      ];
      for (const [m, sub, item, shot] of items) await openAndCheck(() => menu(m, sub, item), shot);
      await openAndCheck(() => menu('?TOOLS', '?TOOLSWIZARDS', '?TOOLSEMAILCLIENTSETUPWIZARD'),
        'client-wizard', { pages: true });
    });

    test('Check Server and its Check Results tip', async () => {
      const old = await ids();
      const id = await openAndCheck(() => menu('?TOOLS', '?TOOLSWIZARDS', '?TOOLSWIZARDSCHECKSERVER'),
        'check-server', { keep: true });
      const open = await ids();
      await byId(id).locator('[data-use="?ButtonCheckResults"]').click();
      const tip = await newWindow(open, 'the tip');
      await waitPage(page, 'the tip shows its text', (t) =>
        /How to read the results/.test(document.querySelector(`section.win[data-id="${t}"] .client`)?.innerText || ''), tip);
      // A tip has no title bar: one close box, its own.
      assert.equal(await byId(tip).locator('.titlebar').isHidden(), true);
      assert.equal(await byId(tip).locator('[data-use="?CLOSEICON"]').isVisible(), true);
      await checkWindow(tip, 'check-results-tip');
      assert.deepEqual(await inReach(page, id), []);
      await closeBack(tip, open);
      await closeBack(id, old);
    });

    test('a message box', async () => {
      // Nobody logged in has no password to change: a message box says so.
      await menu('?FILE', null, '?FILECHANGEPASSWORD');
      await page.locator('#prompts .msgbox').waitFor();
      assert.deepEqual(await promptInReach(page), []);
      await screenshot(page, 'every-message-box');
      await page.locator('#prompts .msgbox .msgbuttons button').first().click();
      await page.locator('#prompts .msgbox').waitFor({ state: 'detached' });
    });
  },

  async options() {
    test('the options window on every tab, and the property dialog of each list', async () => {
      const old = await ids();
      await menu('?TOOLS', null, '?TOOLSOPTIONS');
      const id = await newWindow(old, 'the options window');
      await waitPage(page, 'the options window shows its tabs', (i) =>
        !!document.querySelector(`section.win[data-id="${i}"] .c-sheet .tab`), id);
      const options = byId(id);
      // The choices that show the lists: sending through DNS servers, collecting, dial-up.
      const tab = (text) => chooseTab(options.locator('[data-use="?TabWholeLot"] > .tabstrip .tab', { hasText: text }).first());
      await tab('Send');
      await options.locator('[data-use="?SendType:Radio1:2"]').check();
      await tab('Collect');
      await options.locator('[data-use="?CollectType:Radio2"]').check();
      await tab('Connection');
      await options.locator('[data-use="?gConnectionType:Radio2"]').check();
      await options.locator('[data-use="?GROUPDIALUP"]').waitFor({ state: 'visible' });
      await checkEveryTab(id, 'options');
      // [the tab, the tab in the tab, the button]
      const lists = [['Send', 'MX Settings', '?DNSNew'], ['Collect', null, '?CollectsNew'],
        ['Domains', null, '?DomNew'], ['MailBoxes', null, '?MailBoxesNew'], ['Aliases', null, '?AliasesNew'],
        ['IP', 'SMTP Server IP Address Filter', '?SMTPIPNew'], ['IP', 'POP Server IP Address Filter', '?POPIPNew'],
        ['Connection', null, '?ScheduleNew']];
      for (const [outer, inner, button] of lists) {
        await tab(outer);
        if (inner) await chooseTab(options.locator('.c-sheet > .tabstrip .tab', { hasText: inner }).first());
        await openAndCheck(() => options.locator(`[data-use="${button}"]`).click(), `dialog-${button.slice(1)}`);
      }
      // The options window's task-bar button while a property dialog waits over it: the
      // dialog stays in front of the window that waits for it (which the page's hit test
      // passes through, so their stacking is compared).
      const open = await ids();
      await options.locator('[data-use="?ScheduleNew"]').click();
      const dialog = await newWindow(open, 'the schedule dialog');
      await page.locator(`#tasks .task[data-id="${id}"]`).click();
      const stacking = (i) => byId(i).evaluate((w) => Number(w.style.zIndex));
      assert.ok(await stacking(dialog) > await stacking(id), 'the dialog stays in front');
      assert.deepEqual(await inReach(page, dialog), []);
      await closeBack(dialog, open);
      await options.locator('[data-use="?Cancel"]').click();
      await options.waitFor({ state: 'detached' });
    });
  },

  async wizard() {
    test('the wizard on every page', async () => {
      await openAndCheck(() => menu('?TOOLS', '?TOOLSWIZARDS', '?TOOLSWIZARD'), 'wizard', { pages: true });
    });
  },

  async access() {
    test('the user windows, and the login and password windows of a new operator', async () => {
      // Ctrl+F8: Set User Access; its Users button: Browse Users; Insert: the form.
      await main.locator('.titlebar').click();
      const access = await openAndCheck(() => page.keyboard.press('Control+F8'), 'set-access', { keep: true });
      const browse = await openAndCheck(() => byId(access).locator('[data-use="?Users"]').click(),
        'browse-users', { keep: true });
      await openAndCheck(() => byId(browse).locator('[data-use="?REGION1"]').click(), 'security-about');
      const groups = await openAndCheck(() => byId(browse).locator('[data-use="?BUTTON6"]').click(),
        'user-groups', { keep: true });
      await openAndCheck(() => byId(groups).locator('[data-use="?INSERT"]').click(), 'user-group-form');
      await byId(groups).locator('[data-use="?CLOSE"]').click();
      await byId(groups).waitFor({ state: 'detached' });
      const form = await openAndCheck(() => byId(browse).locator('[data-use="?INSERT"]').click(),
        'user-form', { keep: true });
      // The first operator: a supervisor, whose password was set by a supervisor.
      const field = (use) => byId(form).locator(`[data-use="${use}"]`);
      await field('?OPE:FIRSTNAME').fill('Clark');
      await field('?OPE:SURNAME').fill('Kent');
      await field('?LOGINCODE').fill('CLERK');
      await field('?PASSWORD').fill('First Pass1');
      await field('?OK').click();
      await byId(form).waitFor({ state: 'detached' });
      await byId(browse).locator('[data-use="?CLOSE"]').click();
      await byId(browse).waitFor({ state: 'detached' });
      await byId(access).locator('[data-use="?Ok"]').click();
      await byId(access).waitFor({ state: 'detached' });
      // The program looks every few seconds whether operators exist: then this session offers
      // the login, and a new one opens at it.
      await page.waitForFunction(() => document.querySelector('#logoff')?.textContent === 'Log In',
        null, { timeout: 30000 });

      // A session of its own logs in: the login, then the password change the first login asks
      // for, then (logged in) File > Change Password.
      const other = await openBrowser(chromium, SMALL, { scrollBars: true });
      const pageBefore = page;
      try {
        page = other.page;
        await page.goto(run.program.address);
        await checkWindow(await newWindow([], 'the login'), 'login');
        const login = windowOf('ds_Login');
        await login.locator('[data-use="?LOGINCODE"]').fill('clerk');
        await login.locator('[data-use="?PASSWORD"]').fill('First Pass1');
        const force = await openAndCheck(() => login.locator('[data-use="?Ok"]').click(), 'force-password-change',
          { keep: true });
        const change = await openAndCheck(() => byId(force).locator('[data-use="?Button1"]').click(),
          'change-password', { keep: true });
        // Typed as a person would: each field opens once the one before is taken.
        for (const [use, text] of [['?OLDPASSWORD', 'First Pass1'], ['?NEWPASSWORD', 'Own Pass 22'],
          ['?VERIFYPASSWORD', 'Own Pass 22']]) {
          await waitPage(page, `the caret can go to ${use}`, ([i, u]) =>
            document.querySelector(`section.win[data-id="${i}"] [data-use="${u}"]`)?.disabled === false, [change, use]);
          await byId(change).locator(`[data-use="${use}"]`).click();
          await page.keyboard.type(text);
          await page.keyboard.press('Tab');
        }
        await byId(change).locator('[data-use="?Ok"]').click();
        await byId(change).waitFor({ state: 'detached' });
        await waitPage(page, 'the tray badge is there', () => !document.querySelector('#tray').hidden);
        if (await windowOf('Main').count() === 0) await page.locator('#tray').click();
        const mainBefore = main;
        main = windowOf('Main');
        await main.waitFor();
        await openAndCheck(() => menu('?FILE', null, '?FILECHANGEPASSWORD'), 'change-password-logged-in');
        main = mainBefore;
      } finally {
        page = pageBefore;
        await other.close();
      }
    });
  },

  async tips() {
    test('the tip editor\'s windows', async () => {
      execFileSync(SEED, [`${run.data}/tipwell.twh`, 'ToolsOptions', '?OK', 'BUTTON', 'Keeps your changes.', '']);
      await windowOf('TipOfTheDay').locator('.titlebar .close').click();
      await windowOf('TipOfTheDay').waitFor({ state: 'detached' });
      await turnOnTipEditing(main);
      await menu('?TOOLS', null, '?TOOLSOPTIONS');
      const options = windowOf('ToolsOptions');
      await options.locator('[data-use="?OK"]').waitFor();
      await options.locator('[data-use="?OK"]').click({ button: 'right' });
      const item = page.locator('.popup .menu-item', { hasText: "What's This?" });
      await item.click();
      const tip = windowOf('TipwellTipWindow');
      await tip.waitFor();
      await waitPage(page, 'the tip shows', () =>
        /Keeps your changes/.test(document.querySelector('section.win[data-procedure="TipwellTipWindow"] .client')?.innerText || ''));
      await checkWindow(await tip.getAttribute('data-id'), 'tip');
      await tip.dispatchEvent('pointerdown');
      await page.keyboard.press('Alt+e');
      await waitPage(page, 'the editor opens', () => document.querySelector(
        'section.win[data-procedure="TipwellTipWindow"] .titlebar .title')?.textContent === 'Edit Help Tip...');
      await checkWindow(await tip.getAttribute('data-id'), 'tip-editor');
      await tip.locator('[data-use="?BUTTON1"]').click();
      await waitPage(page, 'the tip shows again', () =>
        !document.querySelector('section.win[data-procedure="TipwellTipWindow"] [data-use="?TWH:HELPTIP"]')?.offsetParent);
      await tip.dispatchEvent('pointerdown');
      await page.keyboard.press('Alt+c');
      await tip.locator('[data-use="?FormatStatus"]').waitFor();
      await tip.locator('.ctl[data-kind="string"]:not([data-use])', { hasText: 'Keeps your changes' }).click();
      await tip.locator('[data-use="?FormatSelection"]').waitFor();
      await tip.locator('.ctl[data-kind="string"]:not([data-use])', { hasText: 'Keeps your changes' }).click({ button: 'right' });
      const props = await openAndCheck(async () => {
        const p = page.locator('.popup .menu-item', { hasText: 'Properties' }).first();
        await p.click();
      }, 'tip-control-settings', { keep: true });
      await openAndCheck(() => byId(props).locator('[data-use="?ChooseFont"]').click(), 'tip-font');
    });
  },

  async send() {
    test('the windows of a send run', async () => {
      // A message for elsewhere waits in the outbox; Send Now starts a run through the relay,
      // which never answers: the run's windows stay while it waits.
      assert.deepEqual(peer('send', run.ports.SMTP, 'alice@example.org', 'bob@example.net', 'Out'), { ok: true });
      await main.locator('[data-use="?GO"]').click();
      await windowOf('WindowEmailSendManager').waitFor();
      await checkWindow(await windowOf('WindowEmailSendManager').getAttribute('data-id'), 'send-manager');
    });
  },
};

const children = [];  // the relay that never answers

before(async () => {
  // The part "send" sends through a relay that never answers.
  const sending = PART === 'send'
    ? `  <sendtype>3</sendtype>\n  <sendrelayserver>127.0.0.1</sendrelayserver>\n  <sendrelayport>${await greetingPeer(children, 'silent')}</sendrelayport>`
    : '  <sendtype>1</sendtype>';
  const files = {
    ...firstConfiguration(sending),
    'Domains.xml': ITEM('  <domain>example.org</domain>'),
    'IpRulesSMTP.xml': ITEM('  <allowstr>Allow Relaying</allowstr>\n  <startipstr>127.0.0.1</startipstr>\n' +
      '  <endipstr>127.0.0.1</endipstr>'),
  };
  run = await startOnDataFolder(chromium, BINARY, files,
    `console-every-${PART}-`, ['SMTP', 'POP3'], '127.0.0.1', SMALL, { scrollBars: true });
  ({ page, main } = run);
  await windowOf('TipOfTheDay').waitFor();
  // Where it opened over the main window's menu it would be in the way: the part tools checks it.
  if (PART !== 'tools' && PART !== 'tips') {
    await windowOf('TipOfTheDay').locator('.titlebar .close').click();
    await windowOf('TipOfTheDay').waitFor({ state: 'detached' });
  }
});

after(async () => {
  await stopOnDataFolder(run);
  for (const c of children) c.kill();
});

assert.ok(PART in PARTS, `no part ${PART}`);
await PARTS[PART]();

test(`every window of the part ${PART} was checked`, () => {
  const mine = Object.entries(WHERE).filter(([, where]) => where === PART).map(([p]) => p).sort();
  assert.deepEqual(mine.filter((p) => !seen.has(p)), []);
});
