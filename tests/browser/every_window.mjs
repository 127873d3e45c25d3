// What the test of every window at 800 x 600 shares: the windows the program's sources make (by
// the procedure each is made with), where the test opens each, and the check that a window as the
// page shows it can be used: its title bar, close box, buttons and texts lie on the page, or are
// brought there by scrolling the window's client area (never the page).
import fs from 'node:fs';
import path from 'node:path';

export const SOURCES = new URL('../../', import.meta.url).pathname;
// The folders of the program whose windows the console shows (tests aside).
const FOLDERS = ['access', 'app', 'core', 'delivery', 'help', 'server', 'ui', 'upgrade'];
// A window is made with its procedure's name as the first text its constructor is given.
const MADE = /\b(?:\w*Window|PropertyDialog)\(\s*(?:\w+,\s*)?"([A-Za-z0-9_$]+)"/g;
// Calls that look alike but look a window up.
const LOOKUPS = /\bFindWindow\(/;

// The procedure of every window the program's sources make.
export function windowProcedures() {
  const found = new Set();
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) {
        if (e.name !== 'tests') walk(p);
      } else if (e.name.endsWith('.cpp')) {
        for (const line of fs.readFileSync(p, 'utf8').split('\n')) {
          if (LOOKUPS.test(line)) continue;
          for (const m of line.matchAll(MADE)) found.add(m[1]);
        }
      }
    }
  };
  for (const folder of FOLDERS) walk(path.join(SOURCES, folder));
  return found;
}

// Where each window is opened at 800 x 600: the part of every_window.test.mjs (a ctest case of
// its own), or the other test that opens it and checks it with inReach.
export const WHERE = {
  Main: 'tools',
  TipOfTheDay: 'tools',
  HelpAbout: 'tools',
  CheckServer: 'tools',
  TipwellTipWindow: 'tools',  // Check Server's Check Results
  VirusCheckWindow: 'tools',
  SecondaryServerSettings: 'tools',
  DNSQueue: 'tools',
  WirelaceStats: 'tools',
  Wizard_EmailClientSetup: 'tools',
  ThreadedMessage: 'tools',
  ToolsOptions: 'options',
  UpdateMailBox: 'options',
  UpdateAlias: 'options',
  UpdateIPFilter: 'options',
  UpdateDomain: 'options',
  UpdateDNS: 'options',
  UpdateSchedule: 'options',
  UpdateCollect: 'options',
  Wizard: 'wizard',
  ds_Login: 'access',
  ds_ForcePasswordChange: 'access',
  ds_ChangePassword: 'access',
  ds_SetAccess: 'access',
  ds_operatorbrowse: 'access',
  ds_OperatorForm: 'access',
  ds_BrowseUserGroups: 'access',
  ds_usergroupform: 'access',
  SecurityAbout: 'access',
  twLinkTipSettings: 'tips',
  twSelectFont: 'tips',
  WindowEmailSendManager: 'send',
  ds_UpgradeFile: 'upgrade_progress.test.mjs',
};

// Windows the console never shows, and why.
export const NEVER_SHOWN = {
  // The list the login would offer when no operator has the program; the program registers its
  // application with the first operator made, so the login never finds it without one.
  ds_PickOperator: 'opened by nothing in the program',
  // Shown while a damaged tip file's keys are rebuilt: a step too short to be caught.
  twUpgradeTipFile: 'shown only while a tip file is rebuilt',
  // A delivery worker's window is hidden: the task bar lists it, greyed.
  WindowEmailSend: 'a hidden window',
};

// What keeps window `id` from use as the page shows it at its size: its frame, title bar and
// close box (where it has them) must lie on the page below the task bar, uncovered, and so must
// the buttons at the foot of its client area as it opens; each button and text it shows must
// come onto the page, inside what its client area shows, when scrolled to inside the window;
// the page itself must not scroll. Leaves the client area scrolled back.
export async function inReach(page, id) {
  return page.evaluate((winId) => {
    const faults = [];
    const win = document.querySelector(`section.win[data-id="${winId}"]`);
    if (!win) return [`window ${winId} is not on the page`];
    const name = win.querySelector('.titlebar .title').textContent || win.dataset.procedure;
    const top = document.getElementById('taskbar').getBoundingClientRect().bottom;
    const client = win.querySelector(':scope > .client');
    const at = (r) => `${Math.round(r.left)}, ${Math.round(r.top)} - ${Math.round(r.right)}, ${Math.round(r.bottom)}`;
    const onPage = (r) => r.left >= -0.5 && r.top >= top - 0.5 && r.right <= innerWidth + 0.5 && r.bottom <= innerHeight + 0.5;
    const uncovered = (e, r) => {
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return hit && e.contains(hit);
    };
    const check = (e, what, cover = true) => {
      const r = e.getBoundingClientRect();
      if (!onPage(r)) faults.push(`${name}: ${what} lies off the page (${at(r)})`);
      else if (cover && !uncovered(e, r)) faults.push(`${name}: ${what} is covered (${at(r)})`);
    };
    const pageScrolled = (what) => {
      if (scrollX === 0 && scrollY === 0) return;
      faults.push(`${name}: the page scrolled to ${what} (${scrollX}, ${scrollY})`);
      scrollTo(0, 0);
    };
    check(win, 'the window', false);
    const bar = win.querySelector('.titlebar');
    if (!bar.hidden) {
      check(bar.querySelector('.title'), 'the title bar');
      const close = bar.querySelector('.close');
      if (!close.hidden) check(close, 'the close box');
      const help = bar.querySelector('.help-button');
      if (!help.hidden) check(help, 'the help button');
    }
    // A client area that scrolls shows a bar along each side it scrolls to (the test's browser
    // shows bars as a desktop does).
    const scrollBar = (room, seen, more, side) => {
      if (more > seen + 1 && room < 8) faults.push(`${name}: its client area scrolls ${side} with no scroll bar`);
    };
    scrollBar(client.offsetHeight - client.clientHeight - 2 * client.clientTop, client.clientWidth, client.scrollWidth, 'across');
    scrollBar(client.offsetWidth - client.clientWidth - 2 * client.clientLeft, client.clientHeight, client.scrollHeight, 'down');
    // What the client area shows of itself, on the page: the band of the row of buttons at its
    // foot lies over what scrolls under it.
    const shown = () => {
      const c = client.getBoundingClientRect();
      const band = client.querySelector(':scope > .band');
      const b = client.classList.contains('scrolls') && band && !band.hidden ? band.getBoundingClientRect() : null;
      return {
        left: c.left + client.clientLeft, top: c.top + client.clientTop,
        right: c.left + client.clientLeft + client.clientWidth,
        bottom: b && b.height ? Math.min(b.top, c.top + client.clientTop + client.clientHeight)
          : c.top + client.clientTop + client.clientHeight,
      };
    };
    // The buttons at the foot of what the client area holds (OK, Cancel, Close) show as the
    // window opens, unscrolled: a window larger than the page keeps them in view.
    client.scrollLeft = 0;
    client.scrollTop = 0;
    const foot = client.getBoundingClientRect().top + client.clientTop + client.scrollHeight;
    for (const e of client.querySelectorAll('.ctl[data-kind="button"]')) {
      const r = e.getBoundingClientRect();
      if (e.getClientRects().length === 0 || r.width === 0 || r.bottom < foot - 40) continue;
      const s = client.getBoundingClientRect();
      const inside = r.top >= s.top && r.bottom <= s.top + client.clientTop + client.clientHeight + 1 &&
        r.left >= s.left && r.right <= s.left + client.clientLeft + client.clientWidth + 1;
      if (!inside || !onPage(r) || !uncovered(e, r)) {
        faults.push(`${name}: the button ${e.dataset.use || e.textContent.trim()} at its foot is out of view as it opens (${at(r)})`);
      }
    }
    // What a control shows: a button or a field its box, any other its text.
    const extent = (e) => {
      if (e.dataset.kind === 'button' || e.matches('input, select, textarea') || e.querySelector('input, select')) {
        return e.getBoundingClientRect();
      }
      const range = document.createRange();
      range.selectNodeContents(e);
      return range.getBoundingClientRect();
    };
    // Scrolls the client area (only) as little as brings `r` into what it shows.
    const bringIn = (r, s) => {
      const by = (lo, hi, from, to) => (lo < from ? lo - from : hi > to ? Math.min(hi - to, lo - from) : 0);
      client.scrollLeft += by(r.left, r.right, s.left, s.right);
      client.scrollTop += by(r.top, r.bottom, s.top, s.bottom);
    };
    const TEXTS = ['button', 'prompt', 'string', 'check', 'radio', 'link', 'entry', 'spin', 'droplist', 'dropcombo'];
    for (const e of client.querySelectorAll('.ctl')) {
      const kind = e.dataset.kind;
      if (!TEXTS.includes(kind) || e.getClientRects().length === 0) continue;
      const r0 = extent(e);
      if (r0.width === 0 || r0.height === 0) continue;  // no text
      const what = `the ${kind} ${e.dataset.use || e.textContent.trim().slice(0, 30)}`;
      const inBand = !!e.closest('.band');
      if (!inBand) bringIn(r0, shown());
      pageScrolled(what);
      const r = extent(e);
      const s = inBand ? client.getBoundingClientRect() : shown();
      if (r.left < s.left - 1 || r.right > s.right + 1 || r.top < s.top - 1 || r.bottom > s.bottom + 1) {
        faults.push(`${name}: ${what} is cut by its window (${at(r)} in ${at(s)})`);
        continue;
      }
      if (!onPage(r)) faults.push(`${name}: ${what} lies off the page (${at(r)})`);
      else if (kind === 'button' && !uncovered(e, r)) faults.push(`${name}: ${what} is covered (${at(r)})`);
    }
    client.scrollLeft = 0;
    client.scrollTop = 0;
    return faults;
  }, id);
}

// What keeps window `id` from being read without scrolling sideways: its frame or what its
// client area holds reaching past the page's width.
export async function fitsAcross(page, id) {
  return page.evaluate((winId) => {
    const win = document.querySelector(`section.win[data-id="${winId}"]`);
    if (!win) return [`window ${winId} is not on the page`];
    const name = win.querySelector('.titlebar .title').textContent || win.dataset.procedure;
    const client = win.querySelector(':scope > .client');
    const faults = [];
    const r = win.getBoundingClientRect();
    if (r.width > document.documentElement.clientWidth + 0.5) {
      faults.push(`${name}: the window is ${Math.round(r.width)} pixels wide in a page of ${document.documentElement.clientWidth}`);
    }
    if (client.scrollWidth > client.clientWidth) {
      faults.push(`${name}: its client area scrolls across (${client.scrollWidth} pixels in ${client.clientWidth})`);
    }
    return faults;
  }, id);
}

// What keeps the task bar's buttons from telling their windows apart: two shown buttons that
// read the same, or a button without the whole of what it reads in its tip (its text may be cut).
export async function tasksTold(page) {
  return page.evaluate(() => {
    const faults = [];
    const seen = new Map();
    for (const b of document.querySelectorAll('#tasks .task:not(.hidden-window)')) {
      const text = b.textContent;
      if (seen.has(text)) faults.push(`two task-bar buttons read "${text}" (windows ${seen.get(text)} and ${b.dataset.id})`);
      seen.set(text, b.dataset.id);
      if (!b.title.includes(text)) faults.push(`the task-bar button "${text}" has the tip "${b.title}"`);
    }
    return faults;
  });
}

// The same of the message box shown: its title, text and buttons on the page, uncovered (its
// text scrolled to where it is longer than the page).
export async function promptInReach(page) {
  return page.evaluate(() => {
    const box = document.querySelector('#prompts .msgbox');
    if (!box) return ['no message box shows'];
    const faults = [];
    const text = box.querySelector('.msgtext');
    const parts = [box.querySelector('.titlebar .title'), ...box.querySelectorAll('.msgbuttons button')];
    if (text) {
      text.scrollIntoView({ block: 'nearest' });
      parts.push(text);
    }
    for (const e of parts) {
      const r = e.getBoundingClientRect();
      const [x, y] = [(r.left + r.right) / 2, Math.min((r.top + r.bottom) / 2, r.top + 10)];
      const hit = document.elementFromPoint(x, y);
      if (r.left < 0 || r.top < 0 || r.right > innerWidth || (e !== text && r.bottom > innerHeight) || !hit || !e.contains(hit))
        faults.push(`the message box's ${e.className || e.tagName} "${e.textContent.trim().slice(0, 40)}" is out of reach`);
    }
    return faults;
  });
}
