// A list box with columns: rows of a queue, an icon column, right-aligned columns, row styles,
// the chosen row (the control's value, 1-based), header presses and the keys a window alerts.

import { el, label, pictureUrl, applyLook } from './controls.js';

// The runtime's key codes the page can report on a list.
const KEYS = { Enter: 13, ' ': 32, Insert: 0x2d0, Delete: 0x2e0 };
const CTRL_ENTER = 0x20d;
const DOUBLE_CLICK = 0x102;
const MOUSE_RIGHT = 0x103;
const CTRL_F8 = 0x777;

// A letter or digit typed (a list's step locator): its upper-case code, whatever the Shift key.
function typedKey(ev) {
  if (ev.ctrlKey || ev.altKey || ev.metaKey || !/^[A-Za-z0-9]$/.test(ev.key)) return 0;
  return ev.key.toUpperCase().charCodeAt(0);
}

function alerted(c, key) {
  return (c.alert_keys || []).includes(key);
}

function columnsOf(c) {
  if (c.columns && c.columns.length) return c.columns;
  return [{ header: '', width: 0, auto: true }];
}

// The width (px) a header needs to show its text whole: the text in the header's font, its
// padding and room for a sort arrow; 0 while the list is not on the page.
const ruler = document.createElement('canvas').getContext('2d');
function headerNeeds(th, text) {
  if (!th.isConnected || !text) return 0;
  const s = getComputedStyle(th);
  ruler.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
  const arrow = th.querySelector('.sort-arrow') ? 14 : 0;
  return Math.ceil(ruler.measureText(text).width + parseFloat(s.paddingLeft) +
    parseFloat(s.paddingRight) + parseFloat(s.borderRightWidth || '0')) + arrow;
}

// The row the operator chose last: the model's value may not show it yet.
function chosen(e) {
  return e._chosen !== undefined ? e._chosen : parseInt(e._c.value || '0', 10);
}

// Lists ("window:feq") showing a row chosen that the model may not show yet: they are drawn
// again with every newer model of their window.
const awaiting = new Set();
const awaitKey = (ctx, c) => `${ctx.win.id}:${c.feq}`;

// Shows the row chosen until the model has it: until its value changes, or a newer model comes
// once the program took the choice (the window may have moved the highlight back meanwhile).
function choose(ctx, e, pos) {
  const c = e._c;
  const rows = (c.rows || []).length;
  if (pos < 1 || pos > rows || pos === chosen(e)) return;
  e._chosen = pos;
  e._takenAt = undefined;
  awaiting.add(awaitKey(ctx, c));
  markChosen(e, pos);
  const choice = (e._choice = {});
  ctx.send({ feq: c.feq, event: 'newselection', value: String(pos) }).then(() => {
    if (e._choice === choice) e._takenAt = ctx.win.version;
  });
}

function markChosen(e, pos) {
  const body = e.querySelector('tbody');
  for (const tr of body.children) tr.classList.toggle('chosen', tr.sectionRowIndex + 1 === pos);
  const tr = body.children[pos - 1];
  if (tr && e.dataset.shown !== String(pos)) {
    e.dataset.shown = String(pos);
    tr.scrollIntoView({ block: 'nearest' });
  }
}

// How many rows the list shows at once (PageUp and PageDown move the highlight by that many).
function pageRows(e) {
  const first = e.querySelector('tbody tr');
  const head = e.querySelector('thead');
  if (!first || !first.offsetHeight) return 1;
  return Math.max(1, Math.floor((e.clientHeight - (head ? head.offsetHeight : 0)) / first.offsetHeight));
}

function rowPos(ev) {
  const tr = ev.target.closest('tbody tr');
  return tr ? tr.sectionRowIndex + 1 : 0;
}

export const list = {
  sigExtra: (ctx, c) => (awaiting.has(awaitKey(ctx, c)) ? ctx.win.version : 0),

  create(ctx, c) {
    const e = el('div', 'c-list');
    e.tabIndex = 0;
    const table = el('table');
    table.append(el('colgroup'), el('thead'), el('tbody'));
    e.append(table);
    // A text cut to its column's width shows whole while the pointer rests on it; a header's
    // own tip stays.
    table.addEventListener('mouseover', (ev) => {
      const cell = ev.target.closest('td, th');
      if (!cell || cell.querySelector('img')) return;
      const col = columnsOf(e._c)[cell.cellIndex] || {};
      const head = cell.tagName === 'TH';
      const cut = cell.scrollWidth > cell.clientWidth;
      cell.title = (head && col.tip) || (cut ? (head ? label(col.header) : cell.textContent) : '');
    });
    table.tHead.addEventListener('click', (ev) => {
      const th = ev.target.closest('th');
      if (!th) return;
      ctx.send({ feq: e._c.feq, event: 'mousedown', zone: 'header', column: th.cellIndex + 1 });
    });
    table.tBodies[0].addEventListener('click', (ev) => {
      // A list that acts on one cell (it alerts Ctrl+F8) hears which column a press fell in.
      const td = ev.target.closest('td');
      if (td && rowPos(ev) && alerted(e._c, CTRL_F8))
        ctx.send({ feq: e._c.feq, event: 'mousedown', zone: 'rows', column: td.cellIndex + 1 });
      choose(ctx, e, rowPos(ev));
    });
    // A right click on a row of a list that alerts it chooses the row first: the window's pop-up
    // menu then acts on it (the window frame reports the click).
    table.tBodies[0].addEventListener('contextmenu', (ev) => {
      if (alerted(e._c, MOUSE_RIGHT)) choose(ctx, e, rowPos(ev));
    });
    table.tBodies[0].addEventListener('dblclick', (ev) => {
      if (!rowPos(ev)) return;
      const c = e._c;
      if (alerted(c, DOUBLE_CLICK)) ctx.send({ feq: c.feq, event: 'alertkey', param: DOUBLE_CLICK });
      else ctx.send({ feq: c.feq, event: 'accepted' });
    });
    e.addEventListener('keydown', (ev) => {
      const c = e._c;
      const pos = chosen(e);
      const rows = (c.rows || []).length;
      const page = pageRows(e);
      const moves = {
        ArrowUp: pos - 1, ArrowDown: pos + 1, PageUp: pos - page, PageDown: pos + page, Home: 1, End: rows,
      };
      const typed = typedKey(ev);
      if (ev.key in moves) {
        ev.preventDefault();
        choose(ctx, e, Math.max(1, Math.min(rows, moves[ev.key])));
      } else if (ev.key === 'Enter' && ev.ctrlKey) {
        if (!alerted(c, CTRL_ENTER)) return;
        ev.preventDefault();
        ctx.send({ feq: c.feq, event: 'alertkey', param: CTRL_ENTER });
      } else if (typed && alerted(c, typed)) {
        ev.preventDefault();
        ctx.send({ feq: c.feq, event: 'alertkey', param: typed });
      } else if (ev.key in KEYS && alerted(c, KEYS[ev.key])) {
        ev.preventDefault();
        ctx.send({ feq: c.feq, event: 'alertkey', param: KEYS[ev.key] });
      } else if (ev.ctrlKey && ev.key === 'F8' && alerted(c, CTRL_F8)) {
        ev.preventDefault();
        ev.stopPropagation();  // the list's own key, not its window's
        ctx.send({ feq: c.feq, event: 'alertkey', param: CTRL_F8 });
      }
    });
    return e;
  },

  update(ctx, c, e) {
    // The model has caught up.
    if (!e._c || e._c.value !== c.value || (e._takenAt !== undefined && ctx.win.version > e._takenAt)) {
      e._chosen = e._takenAt = undefined;
      awaiting.delete(awaitKey(ctx, c));
    }
    e._c = c;
    const table = e.firstChild;
    const cols = columnsOf(c);
    const shape = JSON.stringify([cols, c.icons, c.rows, c.styles, c.line_height]);
    if (e.dataset.shape !== shape) {
      e.dataset.shape = shape;
      e.dataset.shown = '';
      const hidden = (col) => !col.auto && col.width === 0;
      const head = el('tr');
      const heads = cols.map((col) => {
        const th = el('th', col.right ? 'right' : '', label(col.header));
        if (col.sort) {
          th.classList.add(`sorted-${col.sort}`);
          th.append(el('span', 'sort-arrow', col.sort === 'up' ? '\u25B2' : '\u25BC'));
        }
        if (col.tip) th.title = col.tip;
        if (hidden(col)) th.hidden = true;
        head.append(th);
        return th;
      });
      table.tHead.replaceChildren(...(c.columns && c.columns.length ? [head] : []));
      // Hidden cells take no place in the table's grid, so hidden columns get no <col>: the
      // widths go to the columns shown, wherever the hidden ones stand. Each column is as wide as
      // its window gives it, or as its header needs when that is more; the table is as wide as
      // its columns (at least as wide as the list) and lays them out by these widths alone: a
      // long text is cut, never widening its column. The last column takes what the list has
      // beyond the others.
      const shown = cols.map((col, i) => [col, heads[i]]).filter(([col]) => !hidden(col))
        .map(([col, th]) => (col.auto ? 0 : Math.max(ctx.px(col.width), headerNeeds(th, label(col.header)))));
      table.querySelector('colgroup').replaceChildren(...shown.map((width, i) => {
        const k = el('col');
        if (width && i < shown.length - 1) k.style.width = `${width}px`;
        return k;
      }));
      table.style.width = `${shown.reduce((sum, width) => sum + width, 0)}px`;
      const rowHeight = c.line_height ? `${ctx.py(c.line_height)}px` : '';
      table.tBodies[0].replaceChildren(...(c.rows || []).map((row, i) => {
        const tr = el('tr');
        const style = ((c.styles || [])[i] || '').toLowerCase().replace(/[^a-z0-9-]/g, '');
        if (style) tr.classList.add(`row-${style}`);
        if (rowHeight) tr.style.height = rowHeight;
        cols.forEach((col, j) => {
          const td = el('td', col.right ? 'right' : '');
          if (hidden(col)) td.hidden = true;
          if (col.font) applyLook(td, { font: col.font });
          if (col.hand) td.classList.add('hand');
          const cell = row[j] === undefined ? '' : String(row[j]);
          const icon = col.icon ? (c.icons || [])[parseInt(cell, 10) - 1] : undefined;
          if (icon) {
            const img = el('img', 'icon');
            img.alt = '';
            img.src = pictureUrl(icon);
            td.append(img);
          } else if (!col.icon) {
            td.textContent = cell;
          }
          tr.append(td);
        });
        return tr;
      }));
    }
    markChosen(e, chosen(e));
  },
};
