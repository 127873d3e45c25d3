// The console in a small browser page (800 x 600) against the real program (argument 1:
// mailserver): the main window, every window its menus open, the options window on each of its
// tabs with the property dialogs of its lists, the wizard and Check Server's tip each keep their
// title bar, close box and buttons on the page, uncovered, without the page scrolling: a window
// is kept inside the page, and one larger than the page scrolls inside itself with its row of
// buttons at its foot in view. In a page it fits, a window shows its buttons at their places.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import process from 'node:process';
import { chooseTab, firstConfiguration, loadChromium, screenshot, waitPage } from './harness.mjs';
import { openOptions, startOnDataFolder, stopOnDataFolder } from './options_window.mjs';
import { inReach, promptInReach } from './every_window.mjs';

const chromium = await loadChromium();
const SMALL = { width: 800, height: 600 };

let run, page, main;

const ids = () => page.evaluate(() => [...document.querySelectorAll('section.win')].map((w) => w.dataset.id));
const byId = (id) => page.locator(`section.win[data-id="${id}"]`);

// What keeps window `id` from being used as the page shows it: its title bar, its close box and
// each button and text shown must lie on the page below the task bar, brought there by
// scrolling inside the window where it must be; the page itself must not scroll
// (every_window.mjs).
const unreachable = (id) => inReach(page, id);

// The same of the message box shown: its title and buttons on the page, uncovered.
const unreachablePrompt = () => promptInReach(page);

// unreachable() of window `id` on each tab of each of its sheets with tab headers.
async function unreachableOnEveryTab(id) {
  const faults = await unreachable(id);
  const tabs = byId(id).locator('.c-sheet > .tabstrip .tab');
  const n = await tabs.count();
  for (let i = 0; i < n; i++) {
    if (!await tabs.nth(i).isVisible()) continue;  // a tab of a sheet on another tab
    await chooseTab(tabs.nth(i));
    faults.push(...await unreachable(id));
  }
  return faults;
}

// Waits until a window that is not among `before` (ids) shows, or with `orMessage` a message
// box; the window's id, '' for a message box.
async function newWindow(before, what, orMessage = false) {
  await waitPage(page, `${what} opens`, ([old, box]) =>
    [...document.querySelectorAll('section.win')].some((w) => !old.includes(w.dataset.id) && !w.hidden) ||
    (box && !!document.querySelector('#prompts .msgbox')), [before, orMessage]);
  return (await ids()).find((i) => !before.includes(i)) || '';
}

// Closes window `id` by its close box (reachable, checked before) and waits until every window
// not among `before` is gone: a window the closing opens is closed the same way (a bounded
// number of times).
async function closeBack(id, before) {
  // By the close box, or a window's own (a tip's).
  const close = async (w) => {
    if (await byId(w).locator('.titlebar').isVisible()) await byId(w).locator('.titlebar .close').click();
    else await byId(w).locator('[data-use="?CLOSEICON"]').click();
  };
  await close(id);
  for (let round = 0; round < 4; round++) {
    try {
      await waitPage(page, 'the window closes', (old) =>
        [...document.querySelectorAll('section.win')].every((w) => old.includes(w.dataset.id)), before);
      return;
    } catch (e) {
      const left = (await ids()).filter((i) => !before.includes(i));
      if (!left.length) return;
      assert.deepEqual(await unreachable(left[0]), []);
      await close(left[0]);
    }
  }
  assert.fail('the windows opened did not close');
}

async function openFromMenu(menu, submenu, item) {
  await main.locator(`.menu-top[data-use="${menu}"] .menu-title`).click();
  if (submenu) await main.locator(`.menu-item[data-use="${submenu}"]`).hover();
  await main.locator(`.menu-item[data-use="${item}"]`).click();
}

before(async () => {
  run = await startOnDataFolder(chromium, process.argv[2], firstConfiguration('  <sendtype>1</sendtype>'),
    'console-small-', ['SMTP', 'POP3'], '127.0.0.1', SMALL, { scrollBars: true });
  ({ page, main } = run);
});

after(async () => {
  await stopOnDataFolder(run);
});

test('the main window is kept inside an 800 x 600 page, its close box and buttons in reach', async () => {
  // What opens with it (the tip of the day) first: each in front when it is checked.
  const id = await main.getAttribute('data-id');
  await page.locator('section.win[data-procedure="TipOfTheDay"]').waitFor();
  for (const other of (await ids()).filter((i) => i !== id)) {
    await byId(other).locator('.titlebar .title').click();
    assert.deepEqual(await unreachableOnEveryTab(other), []);
    await closeBack(other, (await ids()).filter((i) => i !== other));
  }
  assert.deepEqual(await unreachableOnEveryTab(id), []);
  await screenshot(page, 'small-main');
});

// Each item of the main window's menus that opens a window: [menu, submenu, item].
const MENU_WINDOWS = [
  ['?FILE', null, '?FILECHANGEPASSWORD'],
  ['?TOOLS', null, '?TOOLSEDITMAILBOXEMAILS'],
  ['?TOOLS', null, '?TOOLSEDITOUTBOXEMAILS'],
  ['?TOOLS', null, '?TOOLSCHECKANTIVIRUSSOFTWARE'],
  ['?TOOLS', null, '?TOOLSSECONDARYSERVERSETTINGSCREATOR'],
  ['?TOOLS', '?TOOLSADVANCED', '?TOOLSVIEWDNSMXLOOKUPS'],
  ['?TOOLS', '?TOOLSADVANCED', '?TOOLSWIRELACESTATISTICS'],
  ['?TOOLS', '?TOOLSWIZARDS', '?TOOLSEMAILCLIENTSETUPWIZARD'],
  ['?TOOLS', '?TOOLSWIZARDS', '?TOOLSWIZARDSCHECKSERVER'],
  ['?FILEHELP', null, '?HELPABOUT'],
];

test('each window the menus open keeps its title bar, close box and buttons in reach', async () => {
  for (const [menu, submenu, item] of MENU_WINDOWS) {
    const before = await ids();
    await openFromMenu(menu, submenu, item);
    const id = await newWindow(before, `the window of ${item}`, true);
    if (!id) {
      // A message box in place of the window (nobody logged in has no password to change).
      assert.deepEqual(await unreachablePrompt(), [], item);
      await page.locator('#prompts .msgbox .msgbuttons button').first().click();
      await page.locator('#prompts .msgbox').waitFor({ state: 'detached' });
      continue;
    }
    assert.deepEqual(await unreachableOnEveryTab(id), [], item);
    await closeBack(id, before);
  }
});

test('the options window scrolls inside itself, and so do the property dialogs of its lists', async () => {
  const before = await ids();
  const options = await openOptions(main);
  const id = await options.getAttribute('data-id');
  await screenshot(page, 'small-options');
  assert.deepEqual(await unreachable(id), []);
  assert.deepEqual(await unreachableOnEveryTab(id), []);
  // The New button of each list opens its property dialog (the collection account's among them).
  // [the tab, the choice that shows the list (Cancel below keeps it not), the tab in the tab,
  // the button]
  const lists = [['Send', '?SendType:Radio1:2', 'MX Settings', '?DNSNew'],
    ['Collect', '?CollectType:Radio2', null, '?CollectsNew'], ['Domains', null, null, '?DomNew'],
    ['MailBoxes', null, null, '?MailBoxesNew'], ['Aliases', null, null, '?AliasesNew'],
    ['IP', null, 'SMTP Server IP Address Filter', '?SMTPIPNew']];
  for (const [tab, choice, inner, button] of lists) {
    await chooseTab(options.locator('[data-use="?TabWholeLot"] > .tabstrip .tab', { hasText: tab }).first());
    if (choice) await options.locator(`[data-use="${choice}"]`).check();
    if (inner) await chooseTab(options.locator('.c-sheet > .tabstrip .tab', { hasText: inner }).first());
    const open = await ids();
    await options.locator(`[data-use="${button}"]`).click();
    const dialog = await newWindow(open, `the dialog of ${button}`);
    assert.deepEqual(await unreachableOnEveryTab(dialog), [], button);
    await closeBack(dialog, open);
  }
  await options.locator('[data-use="?Cancel"]').click();
  await options.waitFor({ state: 'detached' });
  assert.deepEqual(await ids(), before);
});

test('the wizard scrolls inside itself with its buttons in reach', async () => {
  const before = await ids();
  await openFromMenu('?TOOLS', '?TOOLSWIZARDS', '?TOOLSWIZARD');
  const id = await newWindow(before, 'the wizard');
  await screenshot(page, 'small-wizard');
  assert.deepEqual(await unreachable(id), []);
  await closeBack(id, before);
});

test('Check Server\'s tip opens on the page with its close box in reach', async () => {
  const before = await ids();
  await openFromMenu('?TOOLS', '?TOOLSWIZARDS', '?TOOLSWIZARDSCHECKSERVER');
  const id = await newWindow(before, 'Check Server');
  const open = await ids();
  await byId(id).locator('[data-use="?ButtonCheckResults"]').click();
  const tip = await newWindow(open, 'the tip');
  await waitPage(page, 'the tip shows its text', (t) =>
    /How to read the results/.test(document.querySelector(`section.win[data-id="${t}"] .client`)?.innerText || ''), tip);
  // Where the page has no room beside the window the tip lies over its side, not over its
  // title bar, close box or buttons.
  assert.deepEqual(await unreachable(tip), []);
  assert.deepEqual(await unreachable(id), []);
  await screenshot(page, 'small-check-server-tip');
  await closeBack(id, before);
});

// Window `id`'s row of buttons at its foot ([data-use] each) as the page shows it, and what keeps
// each shown one from use with neither the page nor the window scrolled for it: off the page
// (or under the task bar), or covered. With `scroll` ([x, y]: pixels, or 'half' or 'end' of
// its range) the window's client area is scrolled there first; the page is never scrolled.
async function row(id, uses, scroll = [0, 0]) {
  return page.evaluate(([winId, names, [sx, sy]]) => {
    const win = document.querySelector(`section.win[data-id="${winId}"]`);
    const client = win.querySelector(':scope > .client');
    const to = (v, most) => (v === 'end' ? most : v === 'half' ? Math.round(most / 2) : v);
    client.scrollLeft = to(sx, client.scrollWidth - client.clientWidth);
    client.scrollTop = to(sy, client.scrollHeight - client.clientHeight);
    const top = document.getElementById('taskbar').getBoundingClientRect().bottom;
    const buttons = names.map((use) => {
      const b = win.querySelector(`.client .ctl[data-kind="button"][data-use="${use}"]`);
      if (!b || b.getClientRects().length === 0) return { use, shown: false };
      const r = b.getBoundingClientRect();
      const [x, y] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
      const on = r.left >= 0 && r.top >= top && r.right <= innerWidth && r.bottom <= innerHeight;
      const hit = on ? document.elementFromPoint(x, y) : null;
      const fault = !on ? 'off the page' : !hit || !b.contains(hit) ? 'covered' : '';
      return { use, shown: true, x, y, fault };
    });
    return {
      buttons, scrolled: [scrollX, scrollY], at: [client.scrollLeft, client.scrollTop],
      scrolls: [client.scrollWidth > client.clientWidth, client.scrollHeight > client.clientHeight],
    };
  }, [id, uses, scroll]);
}

// Checks that window `id`, larger than the page, shows its row of buttons `uses` in use without
// any scroll, and wherever its client area is scrolled: each at its height on the page, and
// buttons next to each other (`uses` is left to right) as far apart as ever. The places of the
// buttons shown, by data-use. A window that has just opened may still be laid out anew as the
// rest of its model comes (a scroll bar appearing moves the row): a height that changed is
// checked again from a fresh start, a few times, so only a row that moves every time fails.
async function checkRowPinned(id, uses, what) {
  for (let attempt = 1; ; ++attempt) {
    const moved = await rowMoves(id, uses, what);
    if (!moved) break;
    if (attempt === 5) assert.fail(moved);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  }
  const back = await row(id, uses);
  assert.deepEqual(back.at, [0, 0]);
  return new Map(back.buttons.filter((b) => b.shown).map((b) => [b.use, b]));
}

// One pass of checkRowPinned: what moved (a text), or nothing.
async function rowMoves(id, uses, what) {
  const first = await row(id, uses);
  assert.equal(first.scrolls[1], true, `${what} is higher than the page (its client area scrolls)`);
  assert.deepEqual(first.buttons.filter((b) => b.shown && b.fault).map((b) => `${b.use} ${b.fault}`), [],
    `${what}: its buttons are in use unscrolled`);
  for (const scroll of [[0, 'half'], [0, 'end'], ['end', 'half'], ['end', 'end']]) {
    const now = await row(id, uses, scroll);
    assert.deepEqual(now.scrolled, [0, 0], `${what}: the page does not scroll`);
    assert.deepEqual(now.buttons.filter((b) => b.shown && b.fault).map((b) => `${b.use} ${b.fault}`), [],
      `${what}: its buttons are in use scrolled to ${now.at}`);
    const shown = now.buttons.map((b, i) => [b, first.buttons[i]]).filter(([b]) => b.shown);
    for (const [i, [b, was]] of shown.entries()) {
      const where = `${what}: ${b.use} scrolled to ${now.at}`;
      if (Math.abs(b.y - was.y) > 1) return `${where} stays at its height (${was.y} -> ${b.y})`;
      const [next, nextWas] = shown[i + 1] || [];
      if (next && nextWas.x - was.x < 150) {
        assert.ok(Math.abs((next.x - b.x) - (nextWas.x - was.x)) <= 1, `${where} keeps beside ${next.use}`);
      }
    }
  }
  return '';
}

// Clicks window `id`'s button `use` with the mouse where the page shows it, as an operator does.
// The place is taken once the page has shown the button at the same place in three frames
// running, itself at the middle of it, and usable (a model that comes meanwhile lays the window
// out anew; another window may open over it); the button must then get the click: one that
// provably did not reach it (no click event with it as target) is made again, twice at most.
async function clickButton(id, use) {
  for (let attempt = 1; attempt <= 3; ++attempt) {
    const at = await page.evaluate(([winId, name]) => new Promise((done) => {
      let last = '', same = 0, frames = 0;
      const look = () => {
        const b = document.querySelector(`section.win[data-id="${winId}"] .client .ctl[data-kind="button"][data-use="${name}"]`);
        const r = b && b.getClientRects().length ? b.getBoundingClientRect() : null;
        const [x, y] = r ? [(r.left + r.right) / 2, (r.top + r.bottom) / 2] : [-1, -1];
        const hit = r ? document.elementFromPoint(x, y) : null;
        const here = hit && b.contains(hit) && !b.disabled ? `${x},${y}` : '';
        same = here && here === last ? same + 1 : 0;
        last = here;
        if (same >= 2) {
          // Which button each click of the page reaches, seen before the page's own handlers.
          window.clickedButtons = [];
          document.addEventListener('click', (ev) => {
            const c = ev.target.closest?.('.ctl[data-kind="button"]');
            window.clickedButtons.push(c ? `${c.closest('section.win')?.dataset.id} ${c.dataset.use}` : '');
          }, { capture: true, once: true });
          done({ x, y });
        } else if (++frames >= 300) {
          done({ fault: !r ? 'not shown' : !hit ? 'off the page' : b.disabled ? 'disabled'
            : `under ${hit.closest('[data-use]')?.dataset.use || hit.className}` });
        } else {
          requestAnimationFrame(look);
        }
      };
      look();
    }), [id, use]);
    assert.equal(at.fault, undefined, `${use} shows at one place, usable, for the click`);
    await page.mouse.click(at.x, at.y);
    const clicked = await page.evaluate(() => window.clickedButtons);
    if (clicked.includes(`${id} ${use}`)) return;
    console.log(`the click at ${at.x},${at.y} did not reach ${use} (attempt ${attempt}): ${JSON.stringify(clicked)}`);
  }
  assert.fail(`three clicks where ${use} shows did not reach it`);
}

test('the options window and the wizard keep their buttons in view while the rest scrolls', async () => {
  const before = await ids();
  const options = await openOptions(main);
  const optionsId = await options.getAttribute('data-id');
  const optionsRow = await checkRowPinned(optionsId, ['?ButtonHelp', '?OK', '?Cancel', '?Apply'], 'the options window');
  assert.deepEqual([...optionsRow.keys()], ['?ButtonHelp', '?OK', '?Cancel', '?Apply']);
  await screenshot(page, 'pinned-options');
  // A press where the button shows, with nothing scrolled: the window takes it (and closes).
  assert.ok(optionsRow.has('?Cancel'));
  await clickButton(optionsId, '?Cancel');
  await options.waitFor({ state: 'detached' });

  await openFromMenu('?TOOLS', '?TOOLSWIZARDS', '?TOOLSWIZARD');
  const wizardId = await newWindow(before, 'the wizard');
  const wizard = byId(wizardId);
  const WIZARD_ROW = ['?ButtonHelp', '?BackButton', '?NextButton', '?FinishButton', '?Cancel'];
  const firstPage = await checkRowPinned(wizardId, WIZARD_ROW, 'the wizard');
  await screenshot(page, 'pinned-wizard');
  assert.ok(firstPage.has('?NextButton'));
  await clickButton(wizardId, '?NextButton');
  await waitPage(page, 'the wizard goes on to its second page', (w) =>
    document.querySelector(`section.win[data-id="${w}"] [data-use="?TabSetupHeading"]`)?.offsetParent === null, wizardId);
  const secondPage = await checkRowPinned(wizardId, WIZARD_ROW, 'the wizard on its second page');
  assert.ok(secondPage.has('?Cancel'));
  await clickButton(wizardId, '?Cancel');
  await wizard.waitFor({ state: 'detached' });
  assert.deepEqual(await ids(), before);
});

test('in a page it fits the options window shows its buttons where it places them', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  try {
    const options = await openOptions(main);
    // [button, its place in the window (dialog units: 1.75 x 1.875 pixels)]
    const PLACES = [['?ButtonHelp', 6, 300], ['?OK', 304, 300], ['?Cancel', 358, 300], ['?Apply', 412, 300]];
    const shown = await options.evaluate((win, places) => {
      const client = win.querySelector(':scope > .client').getBoundingClientRect();
      return places.map(([use]) => {
        const r = win.querySelector(`.client .ctl[data-use="${use}"]`).getBoundingClientRect();
        return [use, r.left - client.left, r.top - client.top];
      });
    }, PLACES);
    assert.deepEqual(shown, PLACES.map(([use, x, y]) => [use, Math.round(x * 1.75), Math.round(y * 1.875)]));
    assert.equal(await options.evaluate((win) => {
      const c = win.querySelector(':scope > .client');
      return c.scrollHeight > c.clientHeight || c.scrollWidth > c.clientWidth;
    }), false, 'the window fits: its client area does not scroll');
    await options.locator('[data-use="?Cancel"]').click();
    await options.waitFor({ state: 'detached' });
  } finally {
    await page.setViewportSize(SMALL);
  }
});

test('in a page it fits the wizard shows whole, its picture beside the welcome', async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  try {
    const before = await ids();
    await openFromMenu('?TOOLS', '?TOOLSWIZARDS', '?TOOLSWIZARD');
    const id = await newWindow(before, 'the wizard');
    const wizard = byId(id);
    await wizard.locator('[data-use="?LogoProduct"] img').waitFor();
    assert.equal(await wizard.evaluate((win) => {
      const c = win.querySelector(':scope > .client');
      return c.scrollHeight > c.clientHeight || c.scrollWidth > c.clientWidth;
    }), false, 'the wizard fits: its client area does not scroll');
    assert.deepEqual(await unreachable(id), []);
    await screenshot(page, 'wizard-1280');
    await closeBack(id, before);
  } finally {
    await page.setViewportSize(SMALL);
  }
});
