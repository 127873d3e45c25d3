// The free desk in headless Chromium against the real program (argument 1: mailserver), as an
// administrator uses it: the main window dragged by its title bar and sized by its corner (also
// below the smallest size its layout allows), its controls following the size; the program
// stopped and started again on the same data folder shows it where it was, and leaves the
// stored place untouched while nothing moves. A foreign page cannot move it.
//
// Exit code 77 (skipped) when this cannot run here (see harness.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  assertNothingRefused, checkForeignPost, firstConfiguration, loadChromium, screenshot, waitPage,
} from './harness.mjs';
import { restartOnDataFolder, startOnDataFolder, stopOnDataFolder } from './options_window.mjs';

const chromium = await loadChromium();
const BINARY = process.argv[2];
const SERVERS = ['SMTP', 'POP3'];
const SX = 1.75;   // pixels per dialog unit, as the page draws
const SY = 1.875;
const MIN = [422, 262];  // the main window's smallest size (dialog units)

let run;

const infoFile = () => path.join(run.data, 'Info.xml');
// MAINX, MAINY, MAINWIDTH, MAINHEIGHT as the file holds them.
function storedPlace() {
  const text = fs.readFileSync(infoFile(), 'latin1');
  return ['mainx', 'mainy', 'mainwidth', 'mainheight'].map((n) => {
    const m = text.match(new RegExp(`<${n}>(-?\\d+)</${n}>`));
    return m ? Number(m[1]) : null;
  });
}
async function waitStored(place, what) {
  const end = Date.now() + 10000;
  while (Date.now() < end) {
    if (JSON.stringify(storedPlace()) === JSON.stringify(place)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.deepEqual(storedPlace(), place, `GlobalInfo holds ${what}`);
}

// The main window's frame on the desk (pixels) and its client area's size.
function frame() {
  return run.page.evaluate(() => {
    const f = document.querySelector('section.win[data-procedure="Main"]');
    const c = f.querySelector('.client');
    return { x: f.offsetLeft, y: f.offsetTop, w: c.offsetWidth, h: c.offsetHeight };
  });
}
// Where the frame should stand for a place in dialog units.
const pixels = ([x, y, w, h]) => ({ x: Math.round(x * SX), y: Math.round(y * SY),
  w: Math.round(w * SX), h: Math.round(h * SY) });
// What the page sends for a frame that stands at pixels (x, y) with a client of w x h.
const units = ({ x, y, w, h }) => [Math.round(x / SX), Math.round(y / SY), Math.round(w / SX),
  Math.round(h / SY)];

// Presses the mouse on `locator` (at its centre, or `at` from its top left), moves it by
// (dx, dy) in steps and lets go.
async function drag(locator, dx, dy, at) {
  await locator.scrollIntoViewIfNeeded();  // a window made larger than the browser reaches past it
  const box = await locator.boundingBox();
  const x = box.x + (at ? at.x : box.width / 2);
  const y = box.y + (at ? at.y : box.height / 2);
  const mouse = run.page.mouse;
  await mouse.move(x, y);
  await mouse.down();
  await mouse.move(x + dx, y + dy, { steps: 8 });
  await mouse.up();
}

// Waits until the frame has left `from` (pixels) in the way `left` tells: the page shows a drag
// at once, but a snapshot the program sent before it took the new place may show the old one
// for a moment.
async function waitLeft(from, what, left) {
  await waitPage(run.page, what, ([f0, how]) => {
    const f = document.querySelector('section.win[data-procedure="Main"]');
    const c = f && f.querySelector('.client');
    if (!c) return false;
    return how === 'moved' ? f.offsetLeft !== f0.x || f.offsetTop !== f0.y
      : c.offsetWidth > f0.w && c.offsetHeight > f0.h;
  }, [from, left]);
}

async function waitFrame(want, what) {
  await waitPage(run.page, what, ([w]) => {
    const f = document.querySelector('section.win[data-procedure="Main"]');
    const c = f && f.querySelector('.client');
    return c && f.offsetLeft === w.x && f.offsetTop === w.y && c.offsetWidth === w.w &&
      c.offsetHeight === w.h;
  }, [want]);
}

// The tab sheet and the transaction summary fill the window as laid out for a size of w x h,
// and the Go button keeps its distance from the right edge.
async function waitSheet([w, h]) {
  const dw = w - 456;
  const dh = h - 306;
  const want = {
    '?TABWHOLELOT': [4, 34, 448 + dw, 268 + dh],
    '?GLOBALLOGDATA': [10, 214, 434 + dw, 82 + dh],
    '?GO': [344 + dw, 180, 100, 16],
  };
  for (const use of Object.keys(want)) want[use] = Object.values(pixels(want[use]));
  await waitPage(run.page, `the main window is laid out for ${w} x ${h}`, ([all]) =>
    Object.entries(all).every(([use, [x, y, cw, ch]]) => {
      const e = document.querySelector(`section.win[data-procedure="Main"] [data-use="${use}"]`);
      return e && e.offsetLeft === x && e.offsetTop === y && e.offsetWidth === cw &&
        e.offsetHeight === ch;
    }), [want]);
}

before(async () => {
  run = await startOnDataFolder(chromium, BINARY, firstConfiguration('  <sendtype>1</sendtype>'),
    'console-desk-', SERVERS);
});

after(async () => {
  await stopOnDataFolder(run);
});

test('the main window comes up where GlobalInfo puts it, at its stored size', async () => {
  await waitStored([10, 10, 456, 306], 'the first start\'s place');
  await waitFrame(pixels([10, 10, 456, 306]), 'the main window stands at 10, 10');
});

test('dragged by its title bar and sized by its corner, the main window keeps its place',
  async () => {
    const main = run.main;
    const first = await frame();
    await drag(main.locator('.titlebar .title'), 150, 90);
    await waitLeft(first, 'the frame is moved', 'moved');
    const moved = await frame();
    const at = units(moved);
    await waitStored([at[0], at[1], 456, 306], 'the moved position');
    assert.equal(moved.x, pixels([at[0], 0, 0, 0]).x, 'the frame sits where the program put it');

    // Larger by the corner: the sheet follows the size.
    await drag(main.locator('.grip-se'), 120, 70);
    await waitLeft(moved, 'the frame is larger', 'larger');
    const larger = await frame();
    const sized = units(larger);
    assert.ok(sized[2] > 456 && sized[3] > 306, `larger: ${sized}`);
    await waitStored([at[0], at[1], sized[2], sized[3]], 'the larger size');
    await waitFrame(pixels([at[0], at[1], sized[2], sized[3]]), 'the frame shows the larger size');
    await waitSheet(sized.slice(2));
    await screenshot(run.page, 'desk-main-larger');

    // Far below the smallest size: it stops there.
    await drag(main.locator('.grip-se'), -700, -600);
    await waitStored([at[0], at[1], ...MIN], 'the smallest size');
    await waitFrame(pixels([at[0], at[1], ...MIN]), 'the frame shows the smallest size');
    await waitSheet(MIN);
    await screenshot(run.page, 'desk-main-smallest');

    // Its right edge alone: only the width changes.
    await drag(main.locator('.grip-e'), 60, 0);
    const wider = units(await frame());
    assert.ok(wider[2] > MIN[0]);
    await waitStored([at[0], at[1], wider[2], MIN[1]], 'the wider size');
    await assertNothingRefused(run.browser);
  });

test('another site\'s page cannot move the window', async () => {
  const id = Number(await run.main.getAttribute('data-id'));
  const before = storedPlace();
  await checkForeignPost(run.program, run.browser,
    { window: id, feq: 0, event: 'moved', pos: [40, 30, before[2], before[3]] });
  // Only the post from the console's own origin moved it.
  await waitStored([40, 30, before[2], before[3]], 'the place the console\'s own post gave');
});

test('started again on the same data folder, the window is where it was and nothing is saved',
  async () => {
    const place = storedPlace();
    const before = fs.statSync(infoFile());
    const bytes = fs.readFileSync(infoFile());
    const address = run.program.address;
    await restartOnDataFolder(run, chromium, BINARY, SERVERS);
    // The console's token is kept in the data folder: a bookmarked address still opens it.
    assert.equal(new URL(run.program.address).searchParams.get('token'),
      new URL(address).searchParams.get('token'));
    await waitFrame(pixels(place), 'the main window stands where it was');
    await screenshot(run.page, 'desk-main-restarted');
    // A click that moves nothing (the title bar pressed and let go) saves nothing either.
    await drag(run.main.locator('.titlebar .title'), 0, 0);
    await run.main.locator('[data-use="?TABTOOLS"]').click();
    await waitPage(run.page, 'the Tools tab is chosen', () =>
      document.querySelector('section.win[data-procedure="Main"] .tab[data-use="?TABTOOLS"]')
        ?.getAttribute('aria-selected') === 'true');
    const after = fs.statSync(infoFile());
    assert.equal(after.ino, before.ino, 'Info.xml was not written again');
    assert.deepEqual(fs.readFileSync(infoFile()), bytes);
    await assertNothingRefused(run.browser);
  });
