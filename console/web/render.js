// The desk: every open window as a dialog frame, drawn from its model. Positions and sizes
// are dialog units; nothing here knows a particular window.

import { el, kinds, chosenTab } from './controls.js';
import { list } from './list.js';
import { drawMenubar } from './menus.js';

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

function makeContext(send) {
  const ctx = {
    win: null,
    byFeq: new Map(),
    px: (du) => Math.round(du * SX),
    py: (du) => Math.round(du * SY),
    gone: false,  // the window has closed: what its controls still report goes nowhere
    send: (ev) => {
      if (!ctx.gone) send({ window: ctx.win.id, ...ev });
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

export class Desk {
  constructor(root, tasks, send) {
    this.root = root;
    this.tasks = tasks;
    this.send = send;
    this.frames = new Map();  // window id -> frame
  }

  update(windows) {
    const blocked = blockedWindows(windows);
    const shown = windows.filter((w) => w.visible !== false);
    shown.forEach((w, i) => {
      let f = this.frames.get(w.id);
      if (!f) {
        f = this.makeFrame(w);
        this.frames.set(w.id, f);
      }
      this.drawFrame(f, w, blocked.has(w.id));
      if (this.root.children[i] !== f.el) this.root.insertBefore(f.el, this.root.children[i] || null);
    });
    const keep = new Set(shown.map((w) => w.id));
    for (const [id, f] of this.frames) {
      if (!keep.has(id)) {
        f.ctx.gone = true;  // before the removal, which may blur a field and report it
        f.el.remove();
        this.frames.delete(id);
      }
    }
    this.drawTasks(windows);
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
    bar.append(f.title, close);
    f.menubar = el('nav', 'menubar');
    f.client = el('div', 'client');
    f.el.append(bar, f.menubar, f.client);
    return f;
  }

  drawFrame(f, w, blocked) {
    const ctx = f.ctx;
    ctx.win = w;
    ctx.byFeq = new Map(w.controls.map((c) => [c.feq, c]));
    f.el.dataset.procedure = w.procedure;
    f.el.dataset.thread = w.thread;
    f.el.classList.toggle('modal', !!w.modal);
    f.el.classList.toggle('blocked', blocked);
    f.el.inert = blocked;
    f.title.textContent = w.title || w.procedure;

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
    let right = 0;
    let bottom = 0;
    for (const c of body) {
      this.drawControl(f, c, absolute);
      right = Math.max(right, c.pos[0] + c.pos[2]);
      bottom = Math.max(bottom, c.pos[1] + c.pos[3]);
    }
    for (const [feq, entry] of f.controls) {
      if (!ctx.byFeq.has(feq)) {
        entry.el.remove();
        f.controls.delete(feq);
      }
    }
    if (absolute) {
      // The window's own size, or room for every control when the model gives none.
      f.client.style.width = `${ctx.px(Math.max(w.pos[2], right + 4))}px`;
      f.client.style.height = `${ctx.py(Math.max(w.pos[3], bottom + 4))}px`;
    } else {
      f.client.style.width = w.pos[2] ? `${ctx.px(w.pos[2])}px` : '';
      f.client.style.height = '';
    }
  }

  drawControl(f, c, absolute) {
    const ctx = f.ctx;
    const drawer = DRAWERS[c.kind];
    if (!drawer) return;
    const hidden = ctx.hidden(c);
    const disabled = ctx.disabled(c);
    const sig = JSON.stringify([c, hidden, disabled, drawer.sigExtra ? drawer.sigExtra(ctx, c) : 0]);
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
      f.client.append(entry.el);
      f.controls.set(c.feq, entry);
    }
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
      e.style.left = `${ctx.px(x)}px`;
      e.style.top = `${ctx.py(y)}px`;
      e.style.width = w ? `${ctx.px(w)}px` : '';
      e.style.height = h ? `${ctx.py(h)}px` : '';
      e.style.zIndex = String(layer(c));
    } else {
      e.style.cssText = '';
    }
  }

  // One button per open window; hidden windows are listed but greyed.
  drawTasks(windows) {
    this.tasks.replaceChildren(...windows.map((w) => {
      const b = el('button', 'task', w.title || w.procedure);
      b.type = 'button';
      b.dataset.id = w.id;
      if (w.visible === false) {
        b.classList.add('hidden-window');
        b.disabled = true;
        b.title = 'Hidden';
      } else {
        b.addEventListener('click', () => {
          const f = this.frames.get(w.id);
          if (!f) return;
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
