// A window's menu bar: menus, submenus and items drawn from the controls under a Menubar.
// Choosing an item sends its accepted event. An item whose value is "1" is ticked; an item
// with no text (or "-") is a separator; separators stand only between items, one at a time
// (an item a window blanks out must not leave a line at the top of its menu).

import { el, label } from './controls.js';

export function closeMenus(root = document) {
  for (const m of root.querySelectorAll('.menubar .open')) m.classList.remove('open');
}

function panel(ctx, parentFeq) {
  const p = el('div', 'menu-panel');
  p.setAttribute('role', 'menu');
  let separate = false;
  for (const c of ctx.win.controls) {
    if (c.parent !== parentFeq || c.visible === false) continue;
    if (c.kind === 'item' && (!c.text || c.text === '-')) {
      separate = p.childElementCount > 0;
      continue;
    }
    if (c.kind !== 'item' && c.kind !== 'menu') continue;
    if (separate) p.append(el('div', 'menu-separator'));
    separate = false;
    const row = el('div', `menu-item${c.kind === 'menu' ? ' submenu' : ''}`);
    row.setAttribute('role', 'menuitem');
    row.dataset.feq = c.feq;
    row.dataset.use = c.use || '';
    const disabled = c.enabled === false || ctx.disabled(c);
    if (disabled) row.classList.add('disabled');
    if (c.tip) row.title = c.tip;
    row.append(el('span', 'tick', c.value === '1' ? '\u2713' : ''), el('span', 'text', label(c.text)));
    if (c.kind === 'menu') {
      row.append(el('span', 'arrow', '\u25B8'), panel(ctx, c.feq));
      // A click opens the submenu too (hovering does as well); the menu stays open.
      row.addEventListener('click', (ev) => {
        ev.stopPropagation();
        if (ev.target.closest('.menu-item') !== row || disabled) return;
        const was = row.classList.contains('open');
        for (const s of row.parentElement.querySelectorAll(':scope > .menu-item.open')) s.classList.remove('open');
        if (!was) row.classList.add('open');
      });
    } else if (!disabled) {
      row.addEventListener('click', (ev) => {
        ev.stopPropagation();
        closeMenus();
        ctx.send({ feq: c.feq, event: 'accepted' });
      });
    }
    p.append(row);
  }
  return p;
}

// Draws the menu bar `bar` (a Menubar control) into `nav`, keeping the open menu open.
export function drawMenubar(ctx, bar, nav) {
  const open = nav.querySelector('.menu-top.open');
  const openFeq = open ? open.dataset.feq : '';
  nav.replaceChildren();
  for (const m of ctx.win.controls) {
    if (m.parent !== bar.feq || m.visible === false) continue;
    const top = el('div', 'menu-top');
    top.dataset.feq = m.feq;
    top.dataset.use = m.use || '';
    const title = el('button', 'menu-title', label(m.text));
    title.type = 'button';
    title.disabled = m.enabled === false;
    top.append(title);
    if (m.kind === 'menu') {
      top.append(panel(ctx, m.feq));
      title.addEventListener('click', (ev) => {
        ev.stopPropagation();
        const was = top.classList.contains('open');
        closeMenus();
        if (!was) top.classList.add('open');
      });
      // With one menu open, pointing at another opens that one, as on a desktop.
      title.addEventListener('mouseenter', () => {
        if (nav.querySelector('.menu-top.open') && !top.classList.contains('open')) {
          closeMenus();
          top.classList.add('open');
        }
      });
    } else {
      title.addEventListener('click', () => ctx.send({ feq: m.feq, event: 'accepted' }));
    }
    if (String(m.feq) === openFeq) top.classList.add('open');
    nav.append(top);
  }
}
