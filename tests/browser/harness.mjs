// What the browser tests share: Debian's chromium driven by playwright-core, a program started
// with its console on a free port, bounded waits, and the checks that a stranger or a foreign
// page cannot use the console.
//
// A test exits with 77 (skipped) when Node.js is too old for playwright-core, or when
// playwright-core or chromium is missing; with CI=true it fails instead (exit code 1).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { cannotRun, nodeTooOld } from './node_version.mjs';

const CHROMIUM = '/usr/bin/chromium';
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
// The longest any one step may take, in ms: a step the sanitizer build answers in well under a
// second took over 10 s on two cores shared with the rest of the suite. Waits end when their
// condition holds.
export const WAIT = 20000;
// The longest the program may take to come up: a sanitizer build took over 20 s at load 50. The
// waits end as soon as its lines come.
export const START_WAIT = 240000;
export const ARTIFACTS = new URL('./artifacts/', import.meta.url).pathname;

// A list file of one row, and the README's first configuration: servers on loopback, the
// postmaster set, a permanent connection, no collecting; `sending` gives the sending elements.
export const ITEM = (fields) =>
  `<?xml version="1.0"?>\n<queue>\n<item>\n${fields}\n</item>\n</queue>\n`;
export function firstConfiguration(sending) {
  return {
    'Options.xml': `<?xml version="1.0"?>
<group>
<data>
  <smtpserverip>127.0.0.1</smtpserverip>
  <popserverip>127.0.0.1</popserverip>
  <postmastername>Postmaster</postmastername>
  <postmasteremail>postmaster@example.org</postmasteremail>
  <connectiontype>1</connectiontype>
${sending}
  <collecttype>1</collecttype>
  <wizarddontload>1</wizarddontload>
</data>
</group>
`,
    'MailBoxes.xml': ITEM('  <mailboxname>alice</mailboxname>\n  <password>a long password</password>'),
    'IpRulesPOP.xml': ITEM('  <allowstr>Allowed</allowstr>\n  <startipstr>127.0.0.1</startipstr>\n' +
      '  <endipstr>127.255.255.255</endipstr>'),
  };
}

// Python's own mail clients (mail_peer.py, run by Debian's python3): `peer('send', port, from,
// to, subject)` or `peer('pop', port, user, password)`; its JSON answer.
const PEER = new URL('./mail_peer.py', import.meta.url).pathname;
export function peer(...args) {
  return JSON.parse(execFileSync('/usr/bin/python3', [PEER, ...args.map(String)], { timeout: 20000 }));
}

// greeting_peer.py with `args` (its mode); each child started is put in `children` (for the
// test to end); its port once it listens.
const GREETING_PEER = new URL('./greeting_peer.py', import.meta.url).pathname;
export async function greetingPeer(children, ...args) {
  const child = spawn('/usr/bin/python3', [GREETING_PEER, ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  let out = '';
  return withTimeout(new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/^port (\d+)\n/);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => reject(new Error(`greeting_peer.py ended: ${out}`)));
  }), 10000, 'greeting_peer.py listens');
}

// playwright-core's chromium launcher; skips the test when it cannot run here.
export async function loadChromium() {
  const old = nodeTooOld();
  if (old) cannotRun(old);
  try {
    const { chromium } = await import('playwright-core');
    if (!fs.existsSync(CHROMIUM)) cannotRun(`${CHROMIUM} is missing (scripts/deps installs it)`);
    return chromium;
  } catch (e) {
    return cannotRun('playwright-core is missing (tests/browser/setup installs it)');
  }
}

export async function withTimeout(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Starts `file` and waits for the console's line ("Console: http://127.0.0.1:PORT/?token=...").
// The result has `address` (with the token), `origin`, what the program wrote so far
// (`output()`), and `exited`, which gives { code, signal }.
export async function startProgram(file, args, options = {}) {
  const child = spawn(path.resolve(file), args, { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const run = { child, address: '', origin: '', output: () => output };
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const started = new Promise((resolve, reject) => {
    const take = (chunk) => {
      output += chunk;
      const m = output.match(/Console: (http:\/\/127\.0\.0\.1:\d+)\/\?token=[0-9a-f]+\n/);
      if (m && !run.address) {
        [run.address, run.origin] = [m[0].slice('Console: '.length).trim(), m[1]];
        resolve();
      }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', (chunk) => {
      process.stderr.write(chunk);  // sanitizer reports belong in the test's output
      take(chunk);
    });
    child.on('error', reject);
    child.on('exit', () => reject(new Error(`the program ended before its console: ${output}`)));
  });
  await withTimeout(started, START_WAIT, `the console's address: ${output}`);
  return run;
}

// Every thread of a program that hangs: name, state and kernel wait from /proc, then each one's
// stack from gdb (given time: a sanitizer build's symbols load slowly on a busy machine), with
// gdb's complaints when it could not attach.
export function threadDump(pid) {
  const parts = [];
  try {
    for (const tid of fs.readdirSync(`/proc/${pid}/task`).sort((a, b) => a - b)) {
      const read = (name) => {
        try {
          return fs.readFileSync(`/proc/${pid}/task/${tid}/${name}`, 'utf8').trim();
        } catch {
          return '?';
        }
      };
      const state = read('stat').split(')').pop().trim().split(' ')[0];
      parts.push(`thread ${tid} ${read('comm')} state ${state} waits in ${read('wchan')}`);
    }
  } catch (e) {
    parts.push(`no thread list: ${e.message}`);
  }
  // A process another one traces cannot be attached to: at exit that is LeakSanitizer's check,
  // which stops every thread while it looks for leaks (the program's own work is done).
  try {
    const tracer = Number(/^TracerPid:\s*(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    if (tracer) {
      const who = fs.readFileSync(`/proc/${tracer}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
      parts.push(`traced by process ${tracer} (${who}); at exit that is the sanitizer's leak check`);
    }
  } catch (e) {
    parts.push(`no tracer known: ${e.message}`);
  }
  try {
    parts.push(execFileSync('gdb', ['-p', String(pid), '-batch', '-nx', '-ex', 'thread apply all bt'],
      { timeout: 180000, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
  } catch (e) {
    parts.push(`gdb gave no stacks: ${e.message}\n${e.stdout ?? ''}\n${e.stderr ?? ''}`);
  }
  return parts.join('\n');
}

// Waits (bounded) for the program of `run` to end; one still running after `ms` has every
// thread's stack written to the test's output before the test fails.
export async function programEnd(run, ms, what) {
  try {
    return await withTimeout(run.exited, ms, what);
  } catch (e) {
    if (run.child.exitCode === null && run.child.signalCode === null)
      process.stderr.write(`${threadDump(run.child.pid)}\n`);
    throw e;
  }
}

export function stopProgram(run) {
  if (run && run.child.exitCode === null && run.child.signalCode === null) run.child.kill('SIGKILL');
}

// Runs in each page before its scripts: notes in window.placedOffPage every window that is not
// wholly on the page as it shows scrolled to its top (inside the viewport and below the task
// bar) when it opens or moves, or, when it is larger than that, whose title bar is not. It also
// counts, in one sequence, when each window was last put somewhere (window.placedAt) and last
// pressed by the operator (window.pressedAt), for the stacking check of layoutFaults.
function watchPlacing() {
  const placed = new WeakMap();  // window -> where it stood when last checked
  let seq = 0;
  window.placedOffPage = [];
  window.placedAt = new WeakMap();
  window.pressedAt = new WeakMap();
  // A press on a window, or on its task-bar button, brings it to the front.
  document.addEventListener('pointerdown', (e) => {
    const task = e.target.closest?.('#tasks .task');
    const win = task ? document.querySelector(`section.win[data-id="${task.dataset.id}"]`)
      : e.target.closest?.('section.win');
    if (win) window.pressedAt.set(win, ++seq);
  }, true);
  new MutationObserver(() => {
    for (const win of document.querySelectorAll('section.win')) {
      const at = `${win.style.left} ${win.style.top}`;
      if (win.hidden || placed.get(win) === at) continue;
      placed.set(win, at);
      window.placedAt.set(win, ++seq);
      const page = document.documentElement;
      const top = document.getElementById('taskbar')?.offsetHeight ?? 0;
      const frame = win.getBoundingClientRect();
      const fits = frame.width <= page.clientWidth && frame.height <= page.clientHeight - top;
      const r = fits ? frame : win.querySelector('.titlebar').getBoundingClientRect();
      const [left, y] = [r.left + window.scrollX, r.top + window.scrollY];
      if (left < 0 || y < top || left + r.width > page.clientWidth || y + r.height > page.clientHeight) {
        const title = win.querySelector('.titlebar .title')?.textContent || win.dataset.procedure;
        window.placedOffPage.push(`${title} placed at ${Math.round(left)}, ${Math.round(y)}` +
          ` - ${Math.round(left + r.width)}, ${Math.round(y + r.height)}`);
      }
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['style'] });
}

// A browser with a fresh profile (no cookie, no cache, nothing from an earlier run), and a list
// of the page's input the program refused (status and body), which a test expects to be empty.
// Its page is a laptop's (1280 x 800) unless `viewport` gives another size. Headless, the
// browser hides scroll bars unless `scrollBars` asks to see them as a desktop shows them.
export async function openBrowser(chromium, viewport = { width: 1280, height: 800 }, { scrollBars = false } = {}) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'console-browser-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, args: FLAGS, viewport,
    ignoreDefaultArgs: scrollBars ? ['--hide-scrollbars'] : [],
  });
  context.setDefaultTimeout(WAIT);
  await context.addInitScript(watchPlacing);
  const page = context.pages()[0] || await context.newPage();
  const refused = [];
  page.on('response', (r) => {
    if (r.request().method() !== 'POST' || r.status() === 200) return;
    refused.push(`${r.status()} ${new URL(r.url()).pathname} ${r.request().postData()}`);
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, refused, close };
}

// Waits (bounded) until `fn(arg)` holds in the page.
export async function waitPage(page, what, fn, arg) {
  try {
    await page.waitForFunction(fn, arg, { timeout: WAIT });
  } catch (e) {
    assert.fail(`timed out waiting until ${what}`);
  }
}

// Clicks a sheet's tab (a locator of one tab) and waits until the program has chosen it: what
// the tab shows is drawn only then. The tab is found again by its window and number, since a
// redrawing may put a new element in its place.
export async function chooseTab(t) {
  const page = t.page();
  const [id, feq, text] = await t.evaluate((e) =>
    [e.closest('section.win').dataset.id, e.dataset.feq, e.textContent.trim()]);
  await t.click();
  await waitPage(page, `the ${text} tab is chosen`, ([i, f]) =>
    document.querySelector(`section.win[data-id="${i}"] .tab[data-feq="${f}"]`)
      ?.getAttribute('aria-selected') === 'true', [id, feq]);
}

// The page took every input without an error, and shows no error notice.
export async function assertNothingRefused(browser) {
  assert.deepEqual(browser.refused, []);
  assert.equal(await browser.page.locator('#toast').isHidden(), true,
    `a notice shows: ${await browser.page.locator('#toast').textContent()}`);
}

// The console session's key that the page keeps (the cookie alone admits nothing to the API).
export async function consoleKey(page) {
  return page.evaluate(() => sessionStorage.getItem('consoleKey') || '');
}

// The headers with which a request from outside the browser acts as `browser`'s page: its
// cookie, its key, our header and our origin.
export async function pageHeaders(browser, origin) {
  const cookie = (await browser.context.cookies(origin)).map((c) => `${c.name}=${c.value}`).join('; ');
  return { Cookie: cookie, 'Content-Type': 'application/json', 'X-Console': '1',
    'X-Console-Key': await consoleKey(browser.page), Origin: origin };
}

// Without the token nothing is served and no session is opened; a browser without the session
// sees the refusal, and the address with the token lets the operator in again.
export async function checkTokenRefused(run, browser) {
  for (const p of ['/', '/api/state', '/console.js', '/api/picture?name=x', `/?token=${'0'.repeat(32)}`]) {
    const r = await fetch(run.origin + p, { redirect: 'manual' });
    assert.equal(r.status, 403, p);
    assert.equal(r.headers.get('set-cookie'), null, p);
  }
  await browser.context.clearCookies();
  const r = await browser.page.goto(`${run.origin}/`);
  assert.equal(r.status(), 403);
  assert.match(await browser.page.textContent('body'), /Forbidden/);
  await browser.page.goto(run.address);
}

// Another program's page on this machine is the same site (ports do not count), so the browser
// sends the session cookie along with what the page posts: a no-cors fetch, a CORS fetch with
// our header and a text/plain form must all be refused, and so must the same request with the
// cookie and a foreign Origin from outside a browser. The same request from our own origin is
// taken: the caller checks that the input arrived exactly once.
export async function checkForeignPost(run, browser, input) {
  const { origin } = run;
  const body = JSON.stringify(input);
  const evil = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(`<!doctype html><title>elsewhere</title><iframe name="sink"></iframe>
<form id="f" method="POST" action="${origin}/api/input" enctype="text/plain" target="sink">
<input name='${body.slice(0, -1)},"x":"' value='"}'></form>
<script>
(async () => {
  const url = ${JSON.stringify(origin + '/api/input')};
  const body = ${JSON.stringify(body)};
  try { await fetch(url, { method: 'POST', mode: 'no-cors', credentials: 'include',
    headers: { 'Content-Type': 'text/plain' }, body }); } catch (e) {}
  try { await fetch(url, { method: 'POST', credentials: 'include',
    headers: { 'Content-Type': 'application/json', 'X-Console': '1' }, body }); } catch (e) {}
  document.getElementById('f').submit();
})();
</script>`);
  });
  await new Promise((resolve) => evil.listen(0, '127.0.0.1', resolve));
  const evilOrigin = `http://127.0.0.1:${evil.address().port}`;
  try {
    const other = await browser.context.newPage();
    const posts = [];
    other.on('response', (r) => {
      if (r.url() === `${origin}/api/input` && r.request().method() === 'POST') posts.push(r.status());
    });
    const both = new Promise((resolve) => other.on('response', () => { if (posts.length >= 2) resolve(); }));
    await other.goto(`${evilOrigin}/`);
    await withTimeout(both, WAIT, 'both posts of the foreign page were answered');
    assert.deepEqual(posts, [403, 403]);
    await other.close();

    const headers = await pageHeaders(browser, origin);
    let r = await fetch(`${origin}/api/input`, { method: 'POST', body, headers: { ...headers, Origin: evilOrigin } });
    assert.equal(r.status, 403);
    const { 'X-Console-Key': _, ...withoutKey } = headers;
    r = await fetch(`${origin}/api/input`, { method: 'POST', body, headers: withoutKey });
    assert.equal(r.status, 403, 'the cookie without the page\'s key');
    r = await fetch(`${origin}/api/input`, { method: 'POST', body, headers });
    assert.equal(r.status, 200);
  } finally {
    evil.close();
  }
}

// What a demanding administrator would see wrong in the windows `target` shows (a page: every
// window on it; a window's locator: that window): a control shown outside its window's client
// area, a control hidden under another control of its window (containers aside), a window whose
// title is hidden under one that was neither put there nor pressed after it, or a control whose
// text does not fit its box (cut off, or ended with an ellipsis), or a picture drawn as a
// placeholder (unless `placeholders` are expected: the demo program has no pictures).
export async function layoutFaults(target, { placeholders = false } = {}) {
  const wins = typeof target.goto === 'function' ? target.locator('section.win') : target;
  const TEXT = ['prompt', 'string', 'check', 'radio', 'button', 'link'];
  // A picture the program does not have is drawn as a placeholder with the name's initials.
  const pictures = placeholders ? [] : await wins.evaluateAll(async (sections) => {
    const faults = [];
    for (const img of sections.flatMap((s) => [...s.querySelectorAll('.client .ctl img.pic')])) {
      if (img.getClientRects().length === 0) continue;
      const svg = await (await fetch(img.src)).text();
      if (/class="placeholder"/.test(svg)) {
        faults.push(`no picture ${new URL(img.src).searchParams.get('name')}`);
      }
    }
    return faults;
  });
  return pictures.concat(await wins.evaluateAll((sections, kinds) => sections.flatMap((section) => {
    const CONTAINERS = ['sheet', 'group', 'option', 'box', 'line', 'panel'];
    const faults = [];
    const title = section.querySelector('.titlebar .title')?.textContent;
    const client = section.querySelector(':scope > .client');
    if (!client || section.hidden) return faults;
    // The middle of the title's text shows (a menu or a message box above it aside), unless
    // the window over it was put there, or pressed by the operator, after this one was placed.
    const text = document.createRange();
    text.selectNodeContents(section.querySelector('.titlebar .title'));
    const t = text.getBoundingClientRect();
    const [tx, ty] = t.width > 0 ? [(t.left + t.right) / 2, (t.top + t.bottom) / 2] : [-1, -1];
    // (A window that waits for its dialog is inert: the page's hit test passes through it.)
    const atTitle = tx >= 0 && ty >= 0 && tx < innerWidth && ty < innerHeight && !section.inert
      ? document.elementFromPoint(tx, ty)?.closest('section.win') : null;
    const since = (map, w) => map.get(w) ?? 0;
    if (atTitle && atTitle !== section && since(placedAt, section) >
        Math.max(since(placedAt, atTitle), since(pressedAt, atTitle))) {
      faults.push(`${title} lies under ${atTitle.querySelector('.titlebar .title')?.textContent}`);
    }
    // A window larger than the page scrolls its client area: a control lies in it when it lies
    // in what the area scrolls through.
    const seen = client.getBoundingClientRect();
    const box = getComputedStyle(client).overflow === 'visible' ? seen : {
      left: seen.left - client.scrollLeft, top: seen.top - client.scrollTop,
      right: seen.left - client.scrollLeft + client.scrollWidth,
      bottom: seen.top - client.scrollTop + client.scrollHeight,
    };
    for (const e of client.querySelectorAll(':scope > .ctl, :scope > .band > .group > .ctl')) {
      if (e.getClientRects().length === 0) continue;  // not shown (hidden, or on another tab)
      const name = `${title}: ${e.dataset.use || `${e.dataset.kind} ${e.dataset.feq}`}`;
      const r = e.getBoundingClientRect();
      if (r.width > 0 && r.height > 0 && (r.left < box.left - 1 || r.top < box.top - 1 ||
          r.right > box.right + 1 || r.bottom > box.bottom + 1)) {
        faults.push(`${name} lies outside its window`);
      }
      // What shows at the middle of the control: itself, unless another control covers it
      // (another window, a menu or a message box above this one does not count).
      const [x, y] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
      const hit = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight &&
        !CONTAINERS.includes(e.dataset.kind) ? document.elementFromPoint(x, y) : null;
      const over = hit && client.contains(hit) ? hit.closest('.ctl') : null;
      let opaque = false;  // a frame or a transparent panel over a picture hides nothing
      for (let n = hit; over && n && n !== over.parentElement; n = n.parentElement) {
        const style = getComputedStyle(n);
        opaque ||= style.backgroundImage !== 'none' ||
          !/^rgba\(.*, 0\)$|^transparent$/.test(style.backgroundColor);
      }
      // Where the client area scrolls, what scrolls under the band of its row of buttons is
      // meant to be under it.
      const underBand = client.classList.contains('scrolls') && over?.closest('.band') && !e.closest('.band');
      if (over && over !== e && !e.contains(over) && opaque && !underBand) {
        faults.push(`${name} lies under ${over.dataset.use || over.dataset.kind}`);
      }
      if (kinds.includes(e.dataset.kind) && e.textContent.trim() &&
          (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1)) {
        faults.push(`${name}: "${e.textContent.trim()}" does not fit its box`);
      }
    }
    return faults;
  }), TEXT));
}

// Saves a picture of `target` (a page or a window's locator) under ARTIFACTS as `name`.png,
// after checking that nothing in its windows is drawn out of place (layoutFaults, `options`)
// and that every window the page put was put on the page (watchPlacing).
export async function screenshot(target, name, options = {}) {
  if (typeof target.goto !== 'function') await target.scrollIntoViewIfNeeded();
  assert.deepEqual(await layoutFaults(target, options), [], `${name}: the windows are drawn well`);
  const page = typeof target.goto === 'function' ? target : target.page();
  // The page fits the browser of a laptop (1280x800), with no scroll bar, unless a window
  // reaches past it (the operator made it so large, or put it there).
  assert.deepEqual(await page.evaluate(() => {
    const e = document.scrollingElement;
    let [right, bottom] = [innerWidth, innerHeight];
    for (const w of document.querySelectorAll('section.win')) {
      const r = w.getBoundingClientRect();
      if (r.right + scrollX > innerWidth) right = Math.max(right, r.right + scrollX + 20);
      if (r.bottom + scrollY > innerHeight) bottom = Math.max(bottom, r.bottom + scrollY + 20);
    }
    return [e.scrollWidth > right + 1 ? `wider (${e.scrollWidth} px)` : '',
      e.scrollHeight > bottom + 1 ? `higher (${e.scrollHeight} px)` : ''].filter(Boolean);
  }), [], `${name}: the page is no larger than the browser and its windows`);
  assert.deepEqual(await page.evaluate(() => window.placedOffPage), [],
    `${name}: every window was put on the page`);
  await target.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}
