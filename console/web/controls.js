// How each kind of control is drawn and how it reports the operator's input.
//
// Each kind has create(ctx, c) -> element and update(ctx, c, el). `ctx` gives the window
// (ctx.win), its controls by field number (ctx.byFeq), unit conversion (ctx.px) and
// ctx.send(event) for input. Texts always go in as text, never as markup.

import { KEY } from './key.js';

// "&Name" shows "Name"; "&&" shows "&".
export function label(text) {
  return (text || '').replace(/&(&?)/g, (m, amp) => amp);
}

// The chosen tab of a sheet: its position (1-based) if that tab is visible, else the first
// visible tab.
export function chosenTab(ctx, sheet) {
  const tabs = ctx.children(sheet.feq, 'tab');
  const pos = parseInt(sheet.value || '0', 10);
  if (pos >= 1 && pos <= tabs.length && tabs[pos - 1].visible !== false) return tabs[pos - 1];
  return tabs.find((t) => t.visible !== false) || null;
}

export function pictureUrl(name) {
  return `/api/picture?name=${encodeURIComponent(name)}&key=${KEY}`;
}

// An element with a class and a text (never markup).
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// The caret put in a field by the page, not by the operator: the program hears of it as
// input that moves nothing the operator did (see makeContext in render.js).
let pageFocus = false;
export function focusByPage(field) {
  pageFocus = true;
  try {
    field.focus();
  } finally {
    pageFocus = false;
  }
}

// A field the operator may be typing in keeps what is typed until it is sent, and what was sent
// until the window's model has taken it: an older model would put back the text typed over.
function setTyped(ctx, c, input, value) {
  if (document.activeElement === input && input.dataset.dirty === '1') return;
  if (ctx.sentAhead(c.feq)) return;
  if (input.value !== value) input.value = value;
  input.dataset.dirty = '';
  input.dataset.sent = '';
}

// A typed value has gone to the server: the next drawing shows what the server kept, even when
// that equals what was drawn before (a refused text put back to the value in use).
function sendTyped(ctx, c, input) {
  input.dataset.dirty = '';
  input.dataset.sent = '1';
  ctx.send({ feq: c.feq, event: 'accepted', value: input.value });
}

function markDirty(input) {
  input.addEventListener('input', () => { input.dataset.dirty = '1'; });
}

// Sends the entry's value (when typed) and then presses the window's default button.
function pressDefault(ctx, input, c) {
  if (input.dataset.dirty === '1') sendTyped(ctx, c, input);
  const def = ctx.win.controls.find((b) => b.kind === 'button' && b.default);
  if (def && ctx.usable(def)) ctx.send({ feq: def.feq, event: 'accepted' });
}

function textInput(ctx, c, input) {
  markDirty(input);
  // Only a typed value not sent yet: Enter has sent it already (pressDefault), and the browser
  // still reports the change when the field loses focus, or when its window goes away.
  input.addEventListener('change', () => {
    if (input.dataset.dirty === '1') sendTyped(ctx, c, input);
  });
  input.addEventListener('focus', () => ctx.send({ feq: c.feq, event: 'selected', passive: pageFocus }));
  selectsPrompt(input);
}

// A value such as "<Enter domain>" tells what to type: taking the focus selects it whole, so
// that typing replaces it. The click that gave the focus does not undo the selection.
function selectsPrompt(input) {
  let keep = false;
  input.addEventListener('focus', () => {
    if (!/^<[^<>]*>$/.test(input.value)) return;
    input.select();
    keep = true;
  });
  input.addEventListener('mouseup', (ev) => {
    if (keep) ev.preventDefault();
    keep = false;
  });
}

function picture(name) {
  const img = el('img', 'pic');
  img.alt = '';
  img.src = pictureUrl(name);
  return img;
}

// A prompt taller than one line wraps its text.
const prompt = {
  create: () => el('div', 'c-prompt'),
  update(ctx, c, e) {
    e.textContent = label(c.text);
    e.classList.toggle('wrap', (c.pos[3] || 0) > 12);
  },
};

const string = {
  create: () => el('div', 'c-string'),
  update(ctx, c, e) {
    e.textContent = c.value !== undefined ? c.value : (c.text || '');
    e.classList.toggle('wrap', (c.pos[3] || 0) > 12);
  },
};

const entry = {
  create(ctx, c) {
    const input = el('input', 'c-entry');
    input.type = c.password ? 'password' : 'text';
    input.autocomplete = c.password ? 'new-password' : 'off';
    input.spellcheck = false;
    textInput(ctx, c, input);
    input.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        pressDefault(ctx, input, c);
      } else if (ev.key === 'Tab' && !ev.shiftKey) {
        tabPastDisabled(ctx, c, input, ev);
      }
    });
    return input;
  },
  update(ctx, c, e) {
    e.type = c.password ? 'password' : 'text';
    e.readOnly = !!c.readonly;
    // A password's value never comes to the page: dots say one is set; what is typed replaces it.
    e.placeholder = c.password && c.masked ? '\u2022'.repeat(8) : '';
    setTyped(ctx, c, e, c.password ? '' : (c.value || ''));
    // A text picture ("@s12") holds that many characters: no more can be typed.
    const held = /^@s(\d+)$/i.exec(c.picture || '');
    if (held) e.maxLength = Number(held[1]);
    else e.removeAttribute('maxlength');
  },
};

// Tab from an entry whose value may enable the fields after it (a password checked before the
// new one may be typed): when the next field is disabled now, the value goes to the program
// and the caret waits for that field (a slow check of a password takes a while; ten seconds at
// most, and typing elsewhere ends the wait); then it goes where Tab leads.
const FOCUSABLE = 'input, select, textarea, button';
function tabPastDisabled(ctx, c, input, ev) {
  const frame = input.closest('section.win');
  if (!frame) return;
  const order = [...frame.querySelectorAll(FOCUSABLE)].filter((e) => e.offsetParent !== null);
  const wanted = order[order.indexOf(input) + 1];
  if (!wanted || !wanted.disabled || !wanted.dataset.feq) return;
  ev.preventDefault();
  if (input.dataset.dirty === '1') sendTyped(ctx, c, input);
  // A redrawing may put new elements in place of these: they are found again by number.
  const find = (feq) => frame.querySelector(`[data-feq="${feq}"]`);
  const from = input.dataset.feq;
  let tries = 0;
  const step = () => {
    const here = find(from);
    // The operator went elsewhere (the field losing the focus by being disabled is no move).
    const at = document.activeElement;
    if (!here || (at !== here && at && at !== document.body)) return;
    const next = find(wanted.dataset.feq);
    if (next && !next.disabled) return next.focus();
    if (++tries < 200) return setTimeout(step, 50);
    const all = [...frame.querySelectorAll(FOCUSABLE)].filter((e) => e.offsetParent !== null);
    const later = all.slice(all.indexOf(here) + 1).find((e) => !e.disabled);
    if (later) later.focus();
  };
  setTimeout(step, 50);
}

// The caret as the program counts it: its byte offset in the text (UTF-8) plus one.
function caretParam(area) {
  return new TextEncoder().encode(area.value.slice(0, area.selectionStart)).length + 1;
}

const text = {
  create(ctx, c) {
    const area = el('textarea', 'c-text');
    area.spellcheck = false;
    // A text that reports its caret sends itself with the caret whenever it loses the focus
    // (a window inserts there); any other sends what was typed when it changes.
    area.addEventListener('blur', () => {
      const k = ctx.byFeq.get(c.feq) || c;
      if (!k.caret || ctx.gone) return;
      area.dataset.dirty = '';
      area.dataset.sent = '1';
      ctx.send({ feq: c.feq, event: 'accepted', value: area.value, param: caretParam(area) });
    });
    markDirty(area);
    area.addEventListener('change', () => {
      const k = ctx.byFeq.get(c.feq) || c;
      if (!k.caret && area.dataset.dirty === '1') sendTyped(ctx, c, area);
    });
    area.addEventListener('focus', () => ctx.send({ feq: c.feq, event: 'selected', passive: pageFocus }));
    return area;
  },
  update(ctx, c, e) {
    // A log that was scrolled to its end stays at its end as lines are added.
    const atEnd = e.scrollTop + e.clientHeight >= e.scrollHeight - 4;
    e.readOnly = !!c.readonly;
    setTyped(ctx, c, e, c.value || '');
    if (atEnd) e.scrollTop = e.scrollHeight;
  },
};

const spin = {
  create(ctx, c) {
    const input = el('input', 'c-spin');
    input.type = 'number';
    markDirty(input);
    input.addEventListener('input', () => {
      if (input.value !== '' && input.checkValidity()) {
        ctx.send({ feq: c.feq, event: 'newselection', value: input.value });
      }
    });
    // A number outside the range is not sent, and one the program refuses is not kept: either
    // way the field shows the value in use again, as nothing in the window changed to redraw it.
    const putBack = () => {
      if (input.dataset.dirty !== '1') input.value = input.dataset.kept || '';
    };
    input.addEventListener('change', () => {
      input.dataset.dirty = '';
      if (input.value === '' || !input.checkValidity()) return putBack();
      ctx.send({ feq: c.feq, event: 'accepted', value: input.value }).then((ok) => {
        if (!ok) putBack();
      });
    });
    return input;
  },
  update(ctx, c, e) {
    e.dataset.kept = c.value || '';
    const ranged = (c.lo || 0) < (c.hi || 0);
    if (ranged) { e.min = c.lo; e.max = c.hi; } else { e.removeAttribute('min'); e.removeAttribute('max'); }
    e.step = c.step || 1;
    e.readOnly = !!c.readonly;
    setTyped(ctx, c, e, c.value || '');
  },
};

const check = {
  create(ctx, c) {
    const lab = el('label', 'c-check');
    const box = el('input');
    box.type = 'checkbox';
    lab.append(box, el('span'));
    box.addEventListener('change', () =>
      ctx.send({ feq: c.feq, event: 'accepted', value: box.checked ? '1' : '0' }));
    return lab;
  },
  update(ctx, c, e) {
    e.firstChild.checked = c.value === '1';
    e.lastChild.textContent = label(c.text);
  },
};

const group = {
  create: () => {
    const g = el('div', 'c-group');
    g.append(el('span', 'caption'));
    return g;
  },
  update(ctx, c, e) {
    e.firstChild.textContent = label(c.text);
    e.firstChild.hidden = !c.text;
  },
};

// A radio belongs to its option group: the group's value is the chosen radio's position.
const radio = {
  create(ctx, c) {
    const lab = el('label', 'c-radio');
    const r = el('input');
    r.type = 'radio';
    r.name = `w${ctx.win.id}-o${c.parent}`;
    lab.append(r, el('span'));
    r.addEventListener('change', () => {
      const pos = ctx.children(c.parent, 'radio').findIndex((x) => x.feq === c.feq) + 1;
      if (r.checked && pos > 0) ctx.send({ feq: c.parent, event: 'accepted', value: String(pos) });
    });
    return lab;
  },
  update(ctx, c, e) {
    const option = ctx.byFeq.get(c.parent);
    const pos = ctx.children(c.parent, 'radio').findIndex((x) => x.feq === c.feq) + 1;
    e.firstChild.checked = !!option && parseInt(option.value || '0', 10) === pos;
    e.lastChild.textContent = label(c.text);
  },
  sigExtra: (ctx, c) => (ctx.byFeq.get(c.parent) || {}).value,
};

const droplist = {
  create(ctx, c) {
    const s = el('select', 'c-droplist');
    s.addEventListener('change', () => {
      const pos = String(s.selectedIndex + 1);
      ctx.send({ feq: c.feq, event: 'newselection', value: pos });
      ctx.send({ feq: c.feq, event: 'accepted' });
    });
    return s;
  },
  update(ctx, c, e) {
    const items = c.items || [];
    if (e.dataset.items !== JSON.stringify(items)) {
      e.replaceChildren(...items.map((t) => el('option', '', t)));
      e.dataset.items = JSON.stringify(items);
    }
    e.selectedIndex = parseInt(c.value || '0', 10) - 1;
  },
};

const dropcombo = {
  create(ctx, c) {
    const wrap = el('div', 'c-dropcombo');
    const input = el('input');
    const list = el('datalist');
    list.id = `w${ctx.win.id}-f${c.feq}-items`;
    input.setAttribute('list', list.id);
    input.spellcheck = false;
    textInput(ctx, c, input);
    wrap.append(input, list);
    return wrap;
  },
  update(ctx, c, e) {
    const [input, list] = e.children;
    list.replaceChildren(...(c.items || []).map((t) => { const o = el('option'); o.value = t; return o; }));
    input.readOnly = !!c.readonly;
    setTyped(ctx, c, input, c.value || '');
  },
};

const button = {
  create(ctx, c) {
    const b = el('button', 'c-button');
    b.type = 'button';
    b.addEventListener('click', () => ctx.send({ feq: c.feq, event: 'accepted' }));
    return b;
  },
  update(ctx, c, e) {
    e.classList.toggle('default', !!c.default);
    const pic = c.picture || (c.icons || [])[0];
    // A small picture button (a tip's) and a region (a picture that takes clicks, "?REGION…")
    // are only their picture.
    const region = /^\?REGION/i.test(c.use || '');
    e.classList.toggle('tiny', !!pic && !c.text && (region || (c.pos[3] > 0 && c.pos[3] < 12)));
    // Its face is drawn anew only when it changes: the browser drops a press whose pointer went
    // down on a part that left the page before it came up (a model that came meanwhile).
    const face = JSON.stringify([pic || '', c.text || '']);
    if (e.dataset.face === face) return;
    e.dataset.face = face;
    e.replaceChildren();
    if (pic) e.append(picture(pic));
    if (c.text) e.append(el('span', '', label(c.text)));
  },
};

const image = {
  create: () => el('div', 'c-image'),
  update(ctx, c, e) {
    if (e.dataset.pic === (c.picture || '')) return;
    e.dataset.pic = c.picture || '';
    e.replaceChildren(...(c.picture ? [picture(c.picture)] : []));
  },
};

const sheet = {
  create(ctx, c) {
    const s = el('div', 'c-sheet');
    s.append(el('div', 'tabstrip'), el('div', 'sheetbody'));
    s.firstChild.setAttribute('role', 'tablist');
    return s;
  },
  update(ctx, c, e) {
    const tabs = ctx.children(c.feq, 'tab');
    const chosen = chosenTab(ctx, c);
    const strip = e.firstChild;
    strip.replaceChildren();
    // A wizard's pages are chosen by its buttons: no tab headers.
    e.classList.toggle('wizard', !!c.wizard);
    strip.hidden = !!c.wizard;
    tabs.forEach((t, i) => {
      if (t.visible === false) return;
      const b = el('button', 'tab', label(t.text).trim());
      b.type = 'button';
      b.setAttribute('role', 'tab');
      b.dataset.feq = t.feq;
      b.dataset.use = t.use || '';
      b.disabled = ctx.disabled(t);
      if (t.tip) b.title = t.tip;
      b.setAttribute('aria-selected', chosen === t ? 'true' : 'false');
      b.addEventListener('click', () => {
        if (chosen !== t) ctx.send({ feq: c.feq, event: 'newselection', value: String(i + 1) });
      });
      strip.append(b);
    });
  },
  sigExtra: (ctx, c) => JSON.stringify(ctx.children(c.feq, 'tab')),
};

const progress = {
  create: () => {
    const p = el('div', 'c-progress');
    p.setAttribute('role', 'progressbar');
    p.append(el('div', 'bar'));
    return p;
  },
  update(ctx, c, e) {
    const hi = c.hi || 100;
    const v = Math.max(0, Math.min(hi, parseInt(c.value || '0', 10) || 0));
    e.firstChild.style.width = `${(100 * v) / hi}%`;
    e.setAttribute('aria-valuenow', String(v));
    e.setAttribute('aria-valuemax', String(hi));
  },
};

const line = {
  create: () => el('div', 'c-line'),
  update(ctx, c, e) { e.classList.toggle('vertical', (c.pos[3] || 0) > (c.pos[2] || 0)); },
};

const box = {
  create: () => el('div', 'c-box'),
  update() {},
};

// A colour in the Windows order (0xBBGGRR) as CSS.
function cssColour(n) {
  return `rgb(${n & 0xff}, ${(n >> 8) & 0xff}, ${(n >> 16) & 0xff})`;
}

// The runtime's font text "name,size,colour,style": parts left blank or 0 keep the page's.
export function applyLook(e, c) {
  const [name, size, colour, style] = (c.font || '').split(',').map((p) => p.trim());
  const st = parseInt(style || '0', 10) || 0;
  e.style.fontFamily = name ? `"${name}", system-ui, sans-serif` : '';
  e.style.fontSize = parseInt(size || '0', 10) > 0 ? `${(parseInt(size, 10) * 13) / 8}px` : '';
  e.style.color = colour !== undefined && colour !== '' && c.font ? cssColour(parseInt(colour, 10) || 0) : '';
  e.style.fontWeight = (st & 0xfff) ? String(Math.min(900, Math.max(100, st & 0xfff))) : '';
  e.style.fontStyle = st & 0x1000 ? 'italic' : '';
  e.style.textDecoration = [st & 0x2000 ? 'underline' : '', st & 0x4000 ? 'line-through' : '']
    .filter(Boolean).join(' ');
  e.style.background = c.fill !== undefined && c.fill >= 0 ? cssColour(c.fill) : '';
  e.classList.toggle('fonted', !!c.font);
}

const link = {
  create(ctx, c) {
    const a = el('a', 'c-link');
    a.href = '#';
    a.addEventListener('click', (ev) => {
      ev.preventDefault();
      ctx.send({ feq: c.feq, event: 'accepted' });
    });
    // A link whose window draws its hover look hears the pointer come and go; a refusal (the
    // link went away under the pointer) is no news to the operator.
    for (const [dom, event] of [['mouseenter', 'mousein'], ['mouseleave', 'mouseout']])
      a.addEventListener(dom, () => {
        if (a._c && a._c.track) ctx.send({ feq: c.feq, event, quiet: true, passive: true });
      });
    return a;
  },
  update(ctx, c, e) {
    e._c = c;
    e.replaceChildren();
    if (c.picture) e.append(picture(c.picture));
    if (c.text) e.append(el('span', '', label(c.text)));
  },
};

export const kinds = {
  prompt, string, entry, text, spin, check, option: group, radio, list: null, droplist,
  dropcombo, button, image, sheet, group, progress, line, box, link,
};
