// The console page: asks the program for news, draws the windows, message boxes, pop-up menus
// and the tray badge, and sends the operator's input back in the order it was given.

import { Desk } from './render.js';
import { el, label, pictureUrl } from './controls.js';
import { closeMenus } from './menus.js';
import { ANOTHER, HEADERS, KEY, LOCKED, READ_HEADERS, RENEWED, whose } from './key.js';

const $ = (id) => document.getElementById(id);

let version = -1;
let stopped = false;
let pointer = { x: window.innerWidth / 2, y: window.innerHeight / 3 };
let trayAnchor = null;  // where the tray's pop-up menu opens, shortly after a right click

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let toastTimer = 0;
// A short notice at the foot of the page: a text, or texts and elements (a link).
function toast(message, ms = 4000) {
  const t = $('toast');
  t.replaceChildren(...[].concat(message));
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.hidden = true; }, ms);
}

function locked(text = LOCKED) {
  stopped = true;
  document.body.replaceChildren(el('p', 'locked', text));
}

// An answer of the program: notes whose it is. A refusal (403) by this page's own program ends
// the session, and the page locks, so too when its data folder's program came back with a new
// token; true then. One by another data folder's program on the same port (while this page's
// own is stopped) does not: this page goes on once its own program answers again.
function ownRefusal(r) {
  const who = whose(r);
  if (r.status !== 403 || who === 'another') return false;
  locked(who === 'renewed' ? RENEWED : LOCKED);
  return true;
}

// Input goes out one request at a time: the windows see it in the order it was given. Each
// post's promise tells whether the program took it: false when not, else the input's number
// when the program gave it one (a window's input), or true.
let queue = Promise.resolve(true);
function post(path, message) {
  const { quiet, ...body } = message;
  queue = queue.then(async () => {
    if (stopped) return false;
    const r = await fetch(path, { method: 'POST', headers: HEADERS, body: JSON.stringify(body) });
    if (ownRefusal(r)) return false;
    if (r.status === 403) {  // by another program
      toast(`${ANOTHER}: the input was not taken.`);
      return false;
    }
    let answer = {};
    try { answer = await r.json(); } catch (e) { /* not JSON */ }
    if (!r.ok && !quiet) toast(answer.error || `The program refused the input (${r.status}).`);
    if (!r.ok) return false;
    return Number.isInteger(answer.input) && answer.input > 0 ? answer.input : true;
  }).catch(() => {
    toast('The program is not running: the input was not taken.');
    return false;
  });
  return queue;
}

const desk = new Desk($('desk'), $('tasks'), (ev) => post('/api/input', ev));

function answer(id, value) {
  return post('/api/prompt', { id, answer: value });
}

function messageBox(p, count) {
  const box = el('div', 'msgbox');
  box.setAttribute('role', 'alertdialog');
  box.dataset.prompt = p.id;
  const bar = el('div', 'titlebar');
  bar.append(el('span', 'title', p.caption || document.title));
  const body = el('div', 'msgbody');
  if (p.icon) body.append(el('div', `msgicon icon-${p.icon}`, { information: 'i', exclamation: '!', question: '?', hand: '\u00D7' }[p.icon] || ''));
  body.append(el('div', 'msgtext', p.text.split('|').join('\n')));
  const buttons = el('div', 'msgbuttons');
  for (const b of p.buttons) {
    const btn = el('button', 'c-button', label(b.label));
    btn.type = 'button';
    btn.dataset.value = b.value;
    if (b.value === p.default) btn.classList.add('default');
    btn.addEventListener('click', () => answer(p.id, b.value));
    buttons.append(btn);
  }
  if (count > 1) buttons.prepend(el('span', 'more', `1 of ${count}`));
  box.append(bar, body, buttons);
  box.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && p.buttons.some((b) => b.value === 0x40)) answer(p.id, 0x40);
  });
  return box;
}

function popupMenu(p) {
  const catcher = el('div', 'popup-catcher');
  catcher.addEventListener('click', () => answer(p.id, 0));
  catcher.addEventListener('contextmenu', (ev) => { ev.preventDefault(); answer(p.id, 0); });
  const menu = el('div', 'popup menu-panel');
  menu.setAttribute('role', 'menu');
  menu.dataset.prompt = p.id;
  let separate = false;  // separators only between entries, one at a time
  for (const item of p.items) {
    if (item.separator) {
      separate = menu.childElementCount > 0;
      continue;
    }
    if (separate) menu.append(el('div', 'menu-separator'));
    separate = false;
    const row = el('div', 'menu-item');
    row.setAttribute('role', 'menuitem');
    row.dataset.n = item.n;
    const mark = el('span', 'tick', item.checked ? '\u2713' : '');
    if (item.icon) {
      const img = el('img', 'icon');
      img.alt = '';
      img.src = pictureUrl(item.icon);
      mark.replaceChildren(img);
    }
    row.append(mark, el('span', 'text', label(item.text)));
    if (item.bold) row.classList.add('bold');
    if (item.enabled) row.addEventListener('click', (ev) => { ev.stopPropagation(); answer(p.id, item.n); });
    else row.classList.add('disabled');
    menu.append(row);
  }
  menu.addEventListener('click', (ev) => ev.stopPropagation());
  const at = trayAnchor && Date.now() < trayAnchor.until ? trayAnchor : pointer;
  catcher.append(menu);
  requestAnimationFrame(() => {
    // Kept on the screen: opened to the left or upwards where there is no room.
    const r = menu.getBoundingClientRect();
    menu.style.left = `${Math.max(4, Math.min(at.x, window.innerWidth - r.width - 4))}px`;
    menu.style.top = `${Math.max(4, Math.min(at.y, window.innerHeight - r.height - 4))}px`;
    menu.classList.add('placed');
  });
  return catcher;
}

function drawPrompts(prompts) {
  const layer = $('prompts');
  const key = JSON.stringify(prompts);
  if (layer.dataset.key === key) return;
  layer.dataset.key = key;
  const boxes = prompts.filter((p) => !p.popup);
  const menus = prompts.filter((p) => p.popup);
  layer.classList.toggle('modal', boxes.length > 0);
  layer.replaceChildren();
  if (boxes.length) {
    const box = messageBox(boxes[0], boxes.length);
    layer.append(box);
    const def = box.querySelector('.default') || box.querySelector('button');
    if (def) def.focus();
  }
  for (const m of menus) layer.append(popupMenu(m));
}

function drawTray(t) {
  const b = $('tray');
  b.hidden = !t.present;
  if (!t.present) return;
  b.dataset.icon = t.icon;
  b.title = t.tip;
  const img = b.querySelector('img');
  const src = pictureUrl(t.icon || 'tray');
  if (img.getAttribute('src') !== src) img.src = src;
  b.querySelector('.tip').textContent = t.tip.split(/\r?\n/)[0];
}

$('tray').addEventListener('click', () => post('/api/tray', { button: 'left' }));
$('logoff').addEventListener('click', () => post('/api/logoff', {}));
$('tray').addEventListener('contextmenu', (ev) => {
  ev.preventDefault();
  const r = $('tray').getBoundingClientRect();
  trayAnchor = { x: r.right - 200, y: r.bottom + 4, until: Date.now() + 5000 };
  post('/api/tray', { button: 'right' });
});
document.addEventListener('pointerdown', (ev) => { pointer = { x: ev.clientX, y: ev.clientY }; }, true);
document.addEventListener('click', () => closeMenus());
document.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') closeMenus(); });

// A window put a text on the clipboard: the page takes it (once) and writes it to the browser's
// clipboard. A number seen in the first state is old news, not the operator's.
let clipboardSeen = -1;
async function copyToClipboard(serial) {
  if (clipboardSeen < 0 || serial === clipboardSeen) {
    clipboardSeen = serial;
    return;
  }
  clipboardSeen = serial;
  try {
    const r = await fetch('/api/clipboard', { method: 'POST', headers: HEADERS, body: '{}' });
    if (ownRefusal(r) || !r.ok) return;  // another page of this console took it
    await navigator.clipboard.writeText((await r.json()).text);
  } catch (e) {
    toast(`The clipboard could not be written: ${e.message || e}`);
  }
}

// A window asked to open addresses for the operator: each in a new tab of this browser (never on
// the server). A browser that blocks the tab gets a link to click instead.
let opensSeen = -1;
async function openAddresses(serial) {
  if (opensSeen < 0 || serial === opensSeen) {
    opensSeen = serial;
    return;
  }
  opensSeen = serial;
  try {
    const r = await fetch('/api/opens', { method: 'POST', headers: HEADERS, body: '{}' });
    if (ownRefusal(r) || !r.ok) return;
    for (const url of (await r.json()).urls || []) {
      if (!/^(https?:\/\/|mailto:)/i.test(url)) continue;
      // "noopener" would make window.open answer null even when the tab opened: cut the tie here.
      const tab = window.open(url, '_blank');
      if (tab) {
        try { tab.opener = null; } catch (e) { /* already another origin's */ }
        continue;
      }
      const a = el('a', '', url);
      a.href = url;
      a.target = '_blank';
      a.rel = 'noopener noreferrer';
      toast(['The browser kept a new tab from opening: ', a], 15000);
    }
  } catch (e) {
    toast(`An address could not be opened: ${e.message || e}`);
  }
}

function draw(state) {
  copyToClipboard(state.clipboard || 0);
  openAddresses(state.opens || 0);
  desk.update(state.windows);
  drawPrompts(state.prompts);
  drawTray(state.tray);
  const who = state.operator || '';
  $('logoff').hidden = !who;
  // A session open since before logins were needed has nobody logged in: it offers the login.
  const signedIn = state.signed_in !== false;
  $('logoff').textContent = !who ? 'Log Off' : signedIn ? `Log Off ${who}` : 'Log In';
  $('logoff').title = who && !signedIn
    ? 'This console session was open before operators were set up: log in as one of them' : '';
  const main = state.windows[0];
  document.title = main ? `${main.title || main.procedure} \u2013 Console` : 'Console';
  // The tray badge is named only where it shows (a session whose operator may not see the main
  // window has none).
  $('empty').textContent = $('tray').hidden ? 'No window is open.'
    : 'No window is open. The program may be hidden in the tray: click the tray badge.';
  $('empty').hidden = state.windows.some((w) => w.visible !== false);
}

function setStatus(text, ok) {
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('bad', !ok);
}

function setOffline(offline) {
  document.body.classList.toggle('offline', offline);
  if (!offline) return;
  $('empty').hidden = true;  // no tray to click while the program is down
  // Its boxes and menus went with it (they took their defaults as it stopped), and the news
  // of a run that comes back counts from its own first version.
  drawPrompts([]);
  version = -1;
}

// Each request waits at the program until something changes, so the page follows at once.
async function follow() {
  while (!stopped) {
    const started = Date.now();
    try {
      const r = await fetch(`/api/state?since=${version}`, { cache: 'no-store', headers: READ_HEADERS });
      if (ownRefusal(r)) return;
      if (r.status === 403) {  // by another program
        setStatus(`${ANOTHER} \u2013 waiting for this page's own`, false);
        setOffline(true);
        await sleep(2000);
        continue;
      }
      if (!r.ok) throw new Error(String(r.status));
      const state = await r.json();
      version = state.version;
      draw(state);
      setOffline(false);
      setStatus('Connected', true);
      // A window that changes all the time (a progress bar) is drawn at most 20 times a second.
      await sleep(state.busy ? 1000 : Math.max(0, 50 - (Date.now() - started)));
    } catch (e) {
      // No answer at all: the program is down (being restarted, say). Once it is back with the
      // same token, this page's session is taken up again and the page goes on by itself (so
      // too after another program answered on the port meanwhile).
      setStatus('The program is not running \u2013 trying again', false);
      setOffline(true);
      await sleep(2000);
    }
  }
}

if (KEY) follow();
else locked();
