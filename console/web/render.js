// The desk: every open window as a dialog frame at its place, drawn from its model. Positions
// and sizes are dialog units; nothing here knows a particular window.

import { el, kinds, chosenTab, applyLook, focusByPage } from './controls.js';
import { list } from './list.js';
import { drawMenubar } from './menus.js';
import { freeSpot, insideView, keepInView, makePlaceable, near } from './place.js';

// Pixels per dialog unit (horizontal, vertical): a dialog unit is a quarter of the average
// character width and an eighth of the line height of the dialog's font.
export const SX = 1.75;
export const SY = 1.875;

const DRAWERS = { ...kinds, list };
const MENU_KINDS = new Set(['menubar', 'menu', 'item']);
// Backgrounds under containers under the controls in them. A picture inside a container (on a
// tab) is one of its controls, not the window's background.
const LAYER = { image: 0, sheet: 1, group: 1, option: 1, box: 1, line: 1 };
const layer = (c) => (c.kind === 'image' && c.parent ? 2 : c.kind in LAYER ? LAYER[c.kind] : 2);

// The operator's input to a window is numbered by the program as it takes it (the post's
// answer), and the window's model says up to which number it has taken input ("taken"; a caret
// placement says it as it stood then). `acting` counts the operator's posts still without an
// answer, `acted` is the highest number given to one; `values` holds, by control, the values
// sent and their numbers. Input marked `passive` (the caret put by the page, the pointer
// passing over a link) is nothing the operator typed or chose.
function makeContext(send) {
  const ctx = {
    win: null,
    byFeq: new Map(),
    px: (du) => Math.round(du * SX),
    py: (du) => Math.round(du * SY),
    du: (px, axis) => Math.round(px / (axis === 'x' ? SX : SY)),
    gone: false,  // the window has closed: what its controls still report goes nowhere
    acting: 0,
    acted: 0,
    values: new Map(),  // feq -> { pending, number }
    settled: null,      // called when an answer to the operator's input has come
    send: (ev) => {
      if (ctx.gone) return Promise.resolve(false);
      const { passive, ...input } = ev;
      const sent = send({ window: ctx.win.id, ...input });
      if (passive) return sent;
      const value = 'value' in input ? ctx.values.get(input.feq) || { pending: 0, number: 0 } : null;
      if (value) {
        value.pending += 1;
        ctx.values.set(input.feq, value);
      }
      ctx.acting += 1;
      return sent.then((answer) => {
        const number = typeof answer === 'number' ? answer : 0;
        ctx.acting -= 1;
        ctx.acted = Math.max(ctx.acted, number);
        if (value) {
          value.pending -= 1;
          value.number = Math.max(value.number, number);
        }
        if (ctx.settled) ctx.settled();
        return answer;
      });
    },
    // A value sent to the control that the model shown has not taken yet.
    sentAhead(feq) {
      const value = ctx.values.get(feq);
      if (!value) return false;
      if (value.pending > 0 || value.number > (ctx.win.taken || 0)) return true;
      ctx.values.delete(feq);
      return false;
    },
    children: (feq, kind) => ctx.win.controls.filter((c) => c.parent === feq && c.kind === kind),
    // Hidden by itself, by a container, or on a tab that is not the chosen one.
    hidden(c) {
      for (let p = c, depth = 0; p && depth < 64; depth++) {
        if (p.visible === false) return true;
        const parent = ctx.byFeq.get(p.parent);
        if (parent && parent.kind === 'tab') {
          const sheet = ctx.byFeq.get(parent.parent);
          if (sheet && chosenTab(ctx, sheet) !== parent) return true;
        }
        p = parent;
      }
      return false;
    },
    disabled(c) {
      for (let p = c, depth = 0; p && depth < 64; depth++) {
        if (p.enabled === false) return true;
        p = ctx.byFeq.get(p.parent);
      }
      return false;
    },
    usable: (c) => !ctx.hidden(c) && !ctx.disabled(c),
  };
  return ctx;
}

// Windows that wait for a modal dialog opened after them on the same thread.
function blockedWindows(windows) {
  const blocked = new Set();
  windows.forEach((w, i) => {
    if (!w.modal) return;
    for (let j = 0; j < i; j++) if (windows[j].thread === w.thread) blocked.add(windows[j].id);
  });
  return blocked;
}

function positioned(c) {
  return c.pos.some((v) => v !== 0);
}

const NO_ROW = { top: 0, groups: [], groupOf: new Map() };
// Buttons of a row no farther apart than this (dialog units) keep together as a group.
const GROUP_GAP = 16;

// What the row at a window's foot may hold beside its buttons: the texts, boxes and small
// fields next to them (a count of records, a choice to show the window again, how often it is
// updated).
const ROW_KINDS = new Set(['button', 'string', 'prompt', 'check', 'link', 'spin']);

// The window's row of buttons at its foot: controls of its own (on no tab or group) of the row's
// kinds whose top lies below every other control (by place, shown or not, so that the row does
// not change as tabs are chosen), buttons among them. In dialog units: `top`, where the band of
// the row begins (the bottom of the lowest other control); `groups`, the row's runs of controls
// close together, left to right, each with where it begins and ends across; `groupOf`, each
// control's group by feq. None where the window has no button there, or nothing else.
function buttonRow(controls) {
  const placed = controls.filter(positioned);
  const own = (c) => ROW_KINDS.has(c.kind) && !c.parent;
  const buttons = placed.filter((c) => c.kind === 'button' && !c.parent);
  if (!buttons.length) return NO_ROW;
  // Above the band: every other control, and the texts and fields of the row's kinds that end
  // above the lowest buttons (a window of texts alone).
  const lowest = Math.max(...buttons.map((c) => c.pos[1]));
  const others = placed.filter((c) => !own(c) || c.pos[1] + c.pos[3] <= lowest);
  if (!others.length) return NO_ROW;
  const top = Math.max(...others.map((c) => c.pos[1] + c.pos[3]));
  const row = placed.filter((c) => own(c) && c.pos[1] >= top).sort((a, b) => a.pos[0] - b.pos[0]);
  if (!row.some((c) => c.kind === 'button')) return NO_ROW;
  const groups = [];
  const groupOf = new Map();
  for (const c of row) {
    const last = groups[groups.length - 1];
    if (last && c.pos[0] <= last.right + GROUP_GAP) last.right = Math.max(last.right, c.pos[0] + c.pos[2]);
    else groups.push({ left: c.pos[0], right: c.pos[0] + c.pos[2] });
    groupOf.set(c.feq, groups.length - 1);
  }
  return { top, groups, groupOf };
}

const samePos = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

// The keys a right and a left click report to a control that alerts them (help on that
// control; a tip window's formatter selecting what it formats).
const MOUSE_RIGHT = 0x103;
const MOUSE_LEFT = 0x101;

// The runtime's code of a key a window may alert: Ctrl+F8, or Alt with a letter.
function alertKey(ev) {
  if (ev.ctrlKey && !ev.altKey && ev.key === 'F8') return 0x777;
  const letter = /^Key([A-Z])$/.exec(ev.code || '');
  if (ev.altKey && !ev.ctrlKey && !ev.metaKey && letter) return 0x400 + letter[1].charCodeAt(0);
  return 0;
}

// Opens a window's help page in a new tab: the page of its procedure, at the page of its sheet
// that shows.
export function helpAddress(win) {
  const name = String(win.procedure || '').toLowerCase().replace(/[^a-z0-9_-]/g, '');
  const sheet = win.controls.find((c) => c.kind === 'sheet' && c.visible !== false);
  const page = sheet ? Number(sheet.value) || 1 : 0;  // a sheet shows its first tab by default
  return `/help/${name || 'index'}.html${page > 0 ? `#page-${page}` : ''}`;
}

function openHelp(win) {
  const tab = window.open(helpAddress(win), '_blank');
  if (tab) try { tab.opener = null; } catch (e) { /* another origin's */ }
}

// A window's title; a blank one shows its procedure's name unless the window says otherwise.
const shownTitle = (w) => (w.title_as_is ? w.title || '' : w.title || w.procedure);

const ON_TOP = 1000000;  // the layer of windows kept on top

export class Desk {
  constructor(root, tasks, send) {
    this.root = root;
    this.tasks = tasks;
    this.send = send;
    this.frames = new Map();  // window id -> frame
    this.top = 1000;          // the highest stacking order given to a frame (room below for
                              // windows that open behind)
    this.order = [];          // the ids of the windows shown, in the program's order
    // Ctrl+F8 (the main window's Set User Access key) and Alt with a letter (a tip window's
    // editor and formatter keys) go to the control of the frontmost window that alerts them.
    document.addEventListener('keydown', (ev) => {
      let front = null;
      for (const f of this.frames.values())
        if (!front || Number(f.el.style.zIndex) > Number(front.el.style.zIndex)) front = f;
      if (ev.key === 'F1' && !ev.ctrlKey && !ev.altKey && !ev.metaKey) {
        // Help on the window being worked in: its page, at the page of its sheet shown.
        ev.preventDefault();
        const here = [...this.frames.values()].find((f) => f.el.contains(document.activeElement)) || front;
        if (here) openHelp(here.ctx.win);
        return;
      }
      const key = alertKey(ev);
      if (!key) return;
      const c = front && front.ctx.win.controls.find((k) => (k.alert_keys || []).includes(key));
      if (!c) return;
      ev.preventDefault();
      front.ctx.send({ feq: c.feq, event: 'alertkey', param: key });
    });
    window.addEventListener('resize', () => this.refit());
  }

  // The page changed size: every window is kept inside it again.
  refit() {
    for (const f of this.frames.values()) this.placeFrame(f);
    this.fitDesk();
  }

  update(windows) {
    const blocked = blockedWindows(windows);
    const shown = windows.filter((w) => w.visible !== false);
    this.order = shown.map((w) => w.id);
    const fresh = [];
    this.drawTasks(windows);  // first: the task bar's height sets where the desk begins
    shown.forEach((w, i) => {
      let f = this.frames.get(w.id);
      if (!f) {
        f = this.makeFrame(w);
        this.frames.set(w.id, f);
        fresh.push(f);
      }
      // On the page before it is drawn: a list measures its headers in the page's fonts.
      if (this.root.children[i] !== f.el) this.root.insertBefore(f.el, this.root.children[i] || null);
      this.drawFrame(f, w, blocked.has(w.id));
      this.placeFrame(f);
    });
    const keep = new Set(shown.map((w) => w.id));
    for (const [id, f] of this.frames) {
      if (!keep.has(id)) {
        f.ctx.gone = true;  // before the removal, which may blur a field and report it
        f.el.remove();
        this.frames.delete(id);
      }
    }
    this.makeRoom(fresh);
    this.fitDesk();
    // A dialog that opens puts the caret in its first field.
    const dialog = fresh.find((f) => f.ctx.win.modal && !blocked.has(f.ctx.win.id));
    if (dialog) {
      const first = [...dialog.client.querySelectorAll('input.c-entry')]
        .find((i) => !i.disabled && !i.readOnly && i.offsetParent !== null);
      if (first) focusByPage(first);
    }
  }

  // A window with a place of its own that comes to show over windows the page placed pushes
  // them to free spots (the main window coming from the tray over a message that opened
  // meanwhile), and brings them to the front: where no spot is free they still overlap it, and
  // a message under the main window would go unseen.
  makeRoom(fresh) {
    const rect = (f) => ({ x: f.el.offsetLeft, y: f.el.offsetTop, w: f.el.offsetWidth, h: f.el.offsetHeight });
    const fixed = fresh.filter((f) => f.ctx.win.placed);
    if (!fixed.length) return;
    for (const f of this.frames.values()) {
      if (!f.auto || f.ctx.win.placed || f.pending || f.dragging) continue;
      if (fixed.some((o) => near(rect(f), rect(o)))) {
        f.auto = null;
        this.placeFrame(f);
        this.raise(f);
      }
    }
  }

  // The desk reaches past every window, so that the page scrolls to each.
  fitDesk() {
    let right = 0;
    let bottom = 0;
    for (const f of this.frames.values()) {
      right = Math.max(right, f.el.offsetLeft + f.el.offsetWidth);
      bottom = Math.max(bottom, f.el.offsetTop + f.el.offsetHeight);
    }
    // A margin beyond the farthest window only where a window reaches past the browser: one
    // that fits makes no scroll bar.
    const page = document.documentElement;
    const visibleHeight = window.innerHeight - this.root.offsetTop;
    this.root.style.minWidth = right > page.clientWidth ? `${right + 20}px` : '';
    this.root.style.minHeight = bottom > visibleHeight ? `${bottom + 20}px` : '';
  }

  // The window's place (dialog units) as the page shows it: a move the operator made that the
  // program has not shown back yet, else the model's, never below its smallest size.
  placeOf(f) {
    const w = f.ctx.win;
    const pos = f.pending ? f.pending.pos : w.pos;
    return [pos[0], pos[1], Math.max(pos[2], f.minDu.w), Math.max(pos[3], f.minDu.h)];
  }

  minClient(f) {
    return { w: f.ctx.px(f.minDu.w), h: f.ctx.py(f.minDu.h) };
  }

  // Puts the frame at its place: the model's once the window is placed, else a free spot the
  // page chose when the window first showed.
  placeFrame(f) {
    if (f.dragging) return;
    const ctx = f.ctx;
    const w = ctx.win;
    // A move in flight ends when the model shows it, shows another place, or is refused.
    if (f.pending && (samePos(w.pos, f.pending.pos) || !samePos(w.pos, f.pending.from))) f.pending = null;
    const [x, y, cw, ch] = this.placeOf(f);
    if (f.absolute) {
      f.client.style.width = `${ctx.px(cw)}px`;
      f.client.style.height = `${ctx.py(ch)}px`;
      // The band reaches from its top to the foot of the client area, across all of it.
      f.band.style.width = `${ctx.px(cw)}px`;
      f.band.style.height = `${Math.max(0, ctx.py(ch) - ctx.py(f.row.top))}px`;
    }
    const view = this.view();
    this.fitFrame(f, view);
    let at;
    if (w.placed || f.pending) {
      at = { x: ctx.px(x), y: ctx.py(y) };
    } else {
      if (!f.auto) {
        const taken = [...this.frames.values()].filter((o) => o !== f && o.el.isConnected)
          .map((o) => ({ x: o.el.offsetLeft, y: o.el.offsetTop, w: o.el.offsetWidth, h: o.el.offsetHeight }));
        // A dialog opens centred over the window it runs in (the front one of its thread).
        const owner = w.modal && [...this.frames.values()]
          .filter((o) => o !== f && o.el.isConnected && o.ctx.win.thread === w.thread)
          .sort((a, b) => (Number(b.el.style.zIndex) || 0) - (Number(a.el.style.zIndex) || 0))[0];
        const spot = owner
          ? { x: owner.el.offsetLeft + (owner.el.offsetWidth - f.el.offsetWidth) / 2,
            y: owner.el.offsetTop + Math.max(0, (owner.el.offsetHeight - f.el.offsetHeight) / 3) }
          : freeSpot(f.el.offsetWidth, f.el.offsetHeight, taken, view);
        f.auto = { at: spot, view };
      }
      at = keepInView(f.auto.at, f.auto.view, f.el.offsetWidth, f.el.offsetHeight);
    }
    // Wherever it was put, the window stays inside the page.
    const { x: left, y: top } = insideView(at, view, f.el.offsetWidth, f.el.offsetHeight);
    f.el.style.left = `${left}px`;
    f.el.style.top = `${top}px`;
  }

  // The one rule every window follows: a frame larger than the view keeps its title bar, close
  // box and edges in it, and whatever its client area holds stays in reach. The client area is
  // cut to the room left and scrolls inside the window, across as well as down; so does one
  // whose controls reach past its own size. A scroll bar along one side takes room from the
  // other, which grows by it where there is room. A client that scrolls keeps scrolling while it
  // is redrawn, so that it keeps its scroll position.
  fitFrame(f, view) {
    const c = f.client;
    const scrolls = c.classList.contains('scrolls');
    const [w, h] = f.absolute ? [parseFloat(c.style.width), parseFloat(c.style.height)]
      : scrolls ? [c.scrollWidth, c.scrollHeight] : [c.offsetWidth, c.offsetHeight];
    const [reachW, reachH] = f.absolute && f.extentDu
      ? [Math.max(w, f.ctx.px(f.extentDu.w)), Math.max(h, f.ctx.py(f.extentDu.h))] : [w, h];
    const roomW = Math.max(0, view.w - (f.el.offsetWidth - c.offsetWidth));
    const roomH = Math.max(0, view.h - (f.el.offsetHeight - c.offsetHeight));
    const overW = reachW > Math.min(w, roomW);
    const overH = reachH > Math.min(h, roomH);
    c.classList.toggle('scrolls', overW || overH);
    if (!overW && !overH) {
      for (const p of ['maxWidth', 'maxHeight', 'minWidth', 'minHeight']) c.style[p] = '';
      return;
    }
    c.style.maxWidth = `${roomW}px`;
    c.style.maxHeight = `${roomH}px`;
    const barY = overH ? c.offsetWidth - c.clientWidth : 0;
    const barX = overW ? c.offsetHeight - c.clientHeight : 0;
    c.style.minWidth = overH ? `${Math.min(w + barY, roomW)}px` : '';
    c.style.minHeight = overW ? `${Math.min(h + barX, roomH)}px` : '';
  }

  // The part of the desk the page shows when scrolled to its top ({x, y, w, h} in the desk's
  // pixels): the window's inner size (scroll bars aside) right of and below the desk's corner.
  view() {
    const desk = this.root.getBoundingClientRect();
    const page = document.documentElement;
    const w = page.clientWidth - (desk.left + window.scrollX);
    const h = page.clientHeight - (desk.top + window.scrollY);
    return { x: 0, y: 0, w: Math.max(0, w), h: Math.max(0, h) };
  }

  // Behind every other window of its layer.
  lower(f) {
    let least = Infinity;
    for (const o of this.frames.values()) least = Math.min(least, Number(o.el.style.zIndex) || 0);
    f.el.style.zIndex = String(Math.max(1, least - 1));
  }

  // To the front of its layer (windows kept on top have a layer above the others'), with the
  // dialogs that wait on it (a modal one opened after it on its thread) in front of it again:
  // a window brought forward never hides what it waits for. Every path that brings a window
  // forward comes here: a press on it, its task-bar button, the program.
  raise(f) {
    this.lift(f);
    if (!f.el.classList.contains('blocked')) return;
    const after = this.order.slice(this.order.indexOf(f.ctx.win.id) + 1);
    for (const id of after) {
      const o = this.frames.get(id);
      if (o && o.ctx.win.modal && o.ctx.win.thread === f.ctx.win.thread) this.lift(o);
    }
  }

  lift(f) {
    const base = f.onTop ? ON_TOP : 0;
    if (f.el.style.zIndex !== String(base + this.top)) f.el.style.zIndex = String(base + ++this.top);
  }


  // Sends a move or resize; the frame shows it until the program shows it back.
  commitPlace(f, event, pos) {
    f.pending = { pos, from: f.ctx.win.pos };
    this.placeFrame(f);
    this.fitDesk();
    f.ctx.send({ feq: 0, event, pos }).then((ok) => {
      if (ok || !f.pending || f.pending.pos !== pos) return;
      f.pending = null;
      this.placeFrame(f);
    });
  }

  makeFrame(w) {
    const f = { ctx: makeContext(this.send), controls: new Map(), menuSig: '' };
    f.el = el('section', 'win');
    f.el.dataset.id = w.id;
    const bar = el('div', 'titlebar');
    f.title = el('span', 'title');
    const close = el('button', 'close', '\u00D7');
    close.type = 'button';
    close.title = 'Close';
    close.addEventListener('click', () => f.ctx.send({ feq: 0, event: 'closewindow' }));
    // The question-mark button: the next click on a control asks for help on it.
    f.help = el('button', 'help-button', '?');
    f.help.type = 'button';
    f.help.title = 'Help on a control: click it next';
    f.help.hidden = true;
    f.help.addEventListener('click', (ev) => {
      ev.stopPropagation();
      f.el.classList.toggle('help-armed');
    });
    f.close = close;
    f.bar = bar;
    bar.append(f.title, f.help, close);
    f.menubar = el('nav', 'menubar');
    f.client = el('div', 'client');
    // The band that holds the window's row of buttons at its foot; where the client area
    // scrolls it stays at the bottom of what shows, and each group of the row in what shows
    // across (see console.css). The room above the band and the room before each group put
    // them at their places in the flow (a margin of their own would keep them from moving up
    // or left).
    f.above = el('div', 'above-band');
    f.band = el('div', 'band');
    f.groupEls = [];
    f.groupSig = '';
    f.above.hidden = f.band.hidden = true;
    f.row = NO_ROW;
    f.client.append(f.above, f.band);
    f.grips = ['e', 's', 'se'].map((edge) => {
      const g = el('div', `grip grip-${edge}`);
      g.dataset.edge = edge;
      return g;
    });
    f.el.append(bar, f.menubar, f.client, ...f.grips);
    f.el.addEventListener('pointerdown', () => this.raise(f), true);
    f.client.addEventListener('contextmenu', (ev) => this.rightClick(f, ev));
    f.client.addEventListener('click', (ev) => this.tipClick(f, ev), true);
    f.client.addEventListener('click', (ev) => this.helpClick(f, ev), true);
    f.client.addEventListener('click', (ev) => this.leftClick(f, ev), true);
    if (w.behind && this.frames.size) this.lower(f);
    else this.raise(f);
    // An answer to the operator's input: fields that kept what was sent, and a caret placement
    // held back, are decided against the model shown.
    f.ctx.settled = () => {
      if (!f.ctx.gone && this.frames.get(w.id) === f) this.drawFrame(f, f.ctx.win, f.el.classList.contains('blocked'));
    };
    makePlaceable(f, bar, this, (event, pos) => this.commitPlace(f, event, pos));
    return f;
  }

  // A right click on a control that alerts it: the window learns where the page shows it (so
  // that what it opens comes near the control), then the key.
  rightClick(f, ev) {
    const target = ev.target.closest('.ctl');
    const c = target && f.ctx.byFeq.get(parseInt(target.dataset.feq, 10));
    if (!c || !(c.alert_keys || []).includes(MOUSE_RIGHT) || !f.ctx.usable(c)) return;
    ev.preventDefault();
    this.placeForHelp(f);
    f.ctx.send({ feq: c.feq, event: 'alertkey', param: MOUSE_RIGHT });
  }

  // A left click on a control that alerts it is reported as the key, in place of the
  // control's own action.
  leftClick(f, ev) {
    if (f.el.classList.contains('help-armed')) return;
    const target = ev.target.closest('.ctl');
    const c = target && f.ctx.byFeq.get(parseInt(target.dataset.feq, 10));
    if (!c || !(c.alert_keys || []).includes(MOUSE_LEFT) || !f.ctx.usable(c)) return;
    ev.preventDefault();
    ev.stopPropagation();
    f.ctx.send({ feq: c.feq, event: 'alertkey', param: MOUSE_LEFT });
  }

  // A button whose press shows a tip placed from the window's place: the window learns where
  // the page shows it first (its post goes out before the press's).
  tipClick(f, ev) {
    if (f.el.classList.contains('help-armed')) return;
    const target = ev.target.closest('.ctl');
    const c = target && f.ctx.byFeq.get(parseInt(target.dataset.feq, 10));
    if (c && c.places_tip && f.ctx.usable(c)) this.placeForHelp(f);
  }

  // The click after the question-mark button: help on the control clicked, not its action.
  helpClick(f, ev) {
    if (!f.el.classList.contains('help-armed')) return;
    ev.preventDefault();
    ev.stopPropagation();
    f.el.classList.remove('help-armed');
    const target = ev.target.closest('.ctl');
    const c = target && f.ctx.byFeq.get(parseInt(target.dataset.feq, 10));
    if (!c) return;
    this.placeForHelp(f);
    f.ctx.send({ feq: c.feq, event: 'help' });
  }

  // The window learns where the page shows it, so that a tip comes near the control.
  placeForHelp(f) {
    if (f.ctx.win.placed || f.pending) return;
    const [, , w, h] = this.placeOf(f);
    this.commitPlace(f, 'moved', [f.ctx.du(f.el.offsetLeft, 'x'), f.ctx.du(f.el.offsetTop, 'y'), w, h]);
  }

  drawFrame(f, w, blocked) {
    const ctx = f.ctx;
    ctx.win = w;
    ctx.byFeq = new Map(w.controls.map((c) => [c.feq, c]));
    f.el.dataset.procedure = w.procedure;
    f.el.dataset.thread = w.thread;
    f.el.dataset.taken = String(w.taken || 0);  // the operator's input the model shown has taken
    f.el.classList.toggle('modal', !!w.modal);
    f.el.classList.toggle('blocked', blocked);
    // A window shown while the program works (a progress window) is only looked at.
    f.el.inert = blocked || !!w.no_input;
    f.close.hidden = !!w.no_input;
    for (const g of f.grips) g.hidden = !!w.no_input;
    f.title.textContent = shownTitle(w);
    // A window without a title (a tip, a progress window) has no title bar either, as on the
    // desktop: what closes it is its own.
    f.bar.hidden = !shownTitle(w);
    f.help.hidden = !w.help;
    if (!w.help) f.el.classList.remove('help-armed');
    // Brought to the front, or kept on top, by the program.
    if (f.raised !== (w.raised || 0) || f.onTop !== !!w.on_top) {
      const first = f.raised === undefined;
      f.raised = w.raised || 0;
      f.onTop = !!w.on_top;
      if (!first || f.onTop) this.raise(f);
    }

    const menus = w.controls.filter((c) => MENU_KINDS.has(c.kind));
    const menuSig = JSON.stringify(menus);
    if (menuSig !== f.menuSig) {
      f.menuSig = menuSig;
      const bar = menus.find((c) => c.kind === 'menubar' && c.visible !== false);
      if (bar) drawMenubar(ctx, bar, f.menubar);
      else f.menubar.replaceChildren();
      f.menubar.hidden = !bar;
    }

    const body = w.controls.filter((c) => !MENU_KINDS.has(c.kind) && c.kind !== 'tab');
    const absolute = body.some(positioned);
    f.client.classList.toggle('flow', !absolute);
    f.row = absolute ? buttonRow(body) : NO_ROW;
    f.above.hidden = f.band.hidden = !f.row.groups.length;
    f.above.style.height = `${ctx.py(f.row.top)}px`;
    const groupSig = JSON.stringify(f.row.groups);
    if (groupSig !== f.groupSig) {
      f.groupSig = groupSig;
      // The groups there are keep their elements, so that their buttons stay on the page: the
      // browser drops a press whose button left it before the pointer came up.
      const pairs = f.bandPairs || [];
      while (pairs.length > f.row.groups.length) pairs.pop().forEach((e) => e.remove());
      while (pairs.length < f.row.groups.length) {
        const pair = [el('div', 'room'), el('div', 'group')];
        f.band.append(...pair);
        pairs.push(pair);
      }
      let at = 0;
      f.row.groups.forEach((g, i) => {
        const [room, group] = pairs[i];
        room.style.width = `${ctx.px(g.left) - at}px`;
        at = ctx.px(g.right);
        group.style.width = `${at - ctx.px(g.left)}px`;
      });
      f.bandPairs = pairs;
      f.groupEls = pairs.map(([, group]) => group);
    }
    let right = 0;
    let bottom = 0;
    f.extentDu = { w: 0, h: 0 };  // how far the controls shown reach
    for (const c of body) {
      this.drawControl(f, c, absolute);
      right = Math.max(right, c.pos[0] + c.pos[2]);
      bottom = Math.max(bottom, c.pos[1] + c.pos[3]);
      if (ctx.hidden(c)) continue;
      f.extentDu.w = Math.max(f.extentDu.w, c.pos[0] + c.pos[2]);
      f.extentDu.h = Math.max(f.extentDu.h, c.pos[1] + c.pos[3]);
    }
    for (const [feq, entry] of f.controls) {
      if (!ctx.byFeq.has(feq)) {
        entry.el.remove();
        f.controls.delete(feq);
      }
    }
    // A window with a layout of its own gives its smallest size; any other needs room for
    // every control. The size itself is set where the frame is placed.
    f.absolute = absolute;
    f.el.classList.toggle('sizable', absolute);
    f.minDu = absolute && w.min ? { w: w.min[0], h: w.min[1] }
      : absolute ? { w: right + 4, h: bottom + 4 } : { w: 0, h: 0 };
    if (!absolute) {
      f.client.style.width = w.pos[2] ? `${ctx.px(w.pos[2])}px` : '';
      f.client.style.height = '';
    }
    if (w.focus && f.focusSerial !== w.focus[1]) {
      f.focusSerial = w.focus[1];
      f.caret = { feq: w.focus[0], taken: w.focus[2] || 0 };
    }
    this.placeCaret(f);
  }

  // The program put the caret in a control (a refused entry): there, with its text selected,
  // unless the operator has gone on since: is typing in a field of the window, or gave it input
  // that it had not taken when it placed the caret. Decided once every such input has its
  // number.
  placeCaret(f) {
    const ctx = f.ctx;
    if (!f.caret || ctx.acting > 0) return;
    const { feq, taken } = f.caret;
    f.caret = null;
    const at = document.activeElement;
    if (ctx.acted > taken || (at && f.el.contains(at) && at.dataset.dirty === '1')) return;
    const e = f.client.querySelector(`[data-feq="${feq}"]`);
    // A list takes the caret itself (it answers keys), a field of any other control.
    const field = e && (e.matches('input, textarea, select, .c-list') ? e
      : e.querySelector('input, textarea, select'));
    if (!field) return;
    f.focusPending = field;
    // After the update that may also place a fresh dialog's caret in its first field.
    queueMicrotask(() => {
      if (f.focusPending !== field) return;
      f.focusPending = null;
      focusByPage(field);
      if (typeof field.select === 'function') field.select();
    });
  }

  drawControl(f, c, absolute) {
    const ctx = f.ctx;
    const drawer = DRAWERS[c.kind];
    if (!drawer) return;
    const hidden = ctx.hidden(c);
    const disabled = ctx.disabled(c);
    // A control of the row at the window's foot lies in its group in the band, placed from the
    // group's corner.
    const inRow = f.row.groupOf.has(c.feq);
    const group = inRow ? f.row.groups[f.row.groupOf.get(c.feq)] : null;
    const groupEl = inRow ? f.groupEls[f.row.groupOf.get(c.feq)] : null;
    const sig = JSON.stringify([c, hidden, disabled, drawer.sigExtra ? drawer.sigExtra(ctx, c) : 0,
      inRow ? [group.left, f.row.top] : 0]);
    let entry = f.controls.get(c.feq);
    if (entry && entry.kind !== c.kind) {
      entry.el.remove();
      entry = null;
    }
    if (!entry) {
      entry = { kind: c.kind, el: drawer.create(ctx, c), sig: '' };
      entry.el.classList.add('ctl');
      entry.el.dataset.feq = c.feq;
      entry.el.dataset.kind = c.kind;
      if (c.use) entry.el.dataset.use = c.use;
      f.controls.set(c.feq, entry);
    }
    // The band stays the client area's last child: its buttons come last in the Tab order, as
    // a row at the foot does.
    if (inRow && entry.el.parentNode !== groupEl) groupEl.append(entry.el);
    else if (!inRow && entry.el.parentNode !== f.client) f.client.insertBefore(entry.el, f.band);
    const sent = entry.el.dataset.sent === '1' || !!entry.el.querySelector('[data-sent="1"]');
    if (entry.sig === sig && !sent) return;
    entry.sig = sig;
    const e = entry.el;
    drawer.update(ctx, c, e);
    e.hidden = hidden;
    e.title = c.tip || '';
    e.classList.toggle('disabled', disabled);
    for (const x of [e, ...e.querySelectorAll('input, select, textarea, button')]) {
      if ('disabled' in x && !x.classList.contains('tab')) x.disabled = disabled;
    }
    if (absolute) {
      const [x, y, w, h] = c.pos;
      e.style.left = `${ctx.px(x) - (inRow ? ctx.px(group.left) : 0)}px`;
      e.style.top = `${ctx.py(y) - (inRow ? ctx.py(f.row.top) : 0)}px`;
      e.style.width = w ? `${ctx.px(w)}px` : '';
      e.style.height = h ? `${ctx.py(h)}px` : '';
      e.style.zIndex = String(layer(c));
    } else {
      e.style.cssText = '';
    }
    applyLook(e, c);
  }

  // One button per open window that has a title (a tip shows none, and gets no blank button),
  // reading its window's name (the title, or what tells the window from others of the same
  // title) cut to the button, the whole title and name its tip; hidden windows are listed but
  // greyed. Drawn again only when they change: a button replaced between the press and the
  // release of a click (a window updated meanwhile) loses the click.
  drawTasks(windows) {
    const tasks = windows.filter((w) => shownTitle(w));
    const sig = JSON.stringify(tasks.map((w) => [w.id, shownTitle(w), w.task, w.visible === false]));
    if (sig === this.tasksSig) return;
    this.tasksSig = sig;
    this.tasks.replaceChildren(...tasks.map((w) => {
      const b = el('button', 'task', w.task || shownTitle(w));
      b.type = 'button';
      b.dataset.id = w.id;
      if (w.visible === false) {
        b.classList.add('hidden-window');
        b.disabled = true;
        b.title = 'Hidden';
      } else {
        b.title = w.task ? `${shownTitle(w)} - ${w.task}` : shownTitle(w);
        // Brings its window to the front, as a press on the window does, and shows where it is.
        b.addEventListener('click', () => {
          const f = this.frames.get(w.id);
          if (!f) return;
          this.raise(f);
          f.el.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
          f.el.classList.remove('flash');
          void f.el.offsetWidth;  // restarts the animation
          f.el.classList.add('flash');
        });
      }
      return b;
    }));
  }
}
