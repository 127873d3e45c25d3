// Where a window stands on the desk, and how the operator moves it by its title bar and sizes
// it by its right edge, bottom edge or corner. The program keeps each window's place (dialog
// units); the page shows a move at once and sends the new place when the pointer lets go.

const GAP = 20;  // pixels between windows placed by the page, and around the desk

// Whether two rectangles ({x, y, w, h} in pixels) come closer than half the gap.
export function near(a, b) {
  return a.x < b.x + b.w + GAP / 2 && b.x < a.x + a.w + GAP / 2 &&
    a.y < b.y + b.h + GAP / 2 && b.y < a.y + a.h + GAP / 2;
}

// The range of places (lo, hi) along one side of the view (from, size) that keep a frame of
// `length` inside with a gap to spare; the view's edge when it does not fit.
function range(from, size, length) {
  const lo = from + GAP;
  const hi = from + size - GAP - length;
  return hi < lo ? [from, from] : [lo, hi];
}

// Where a w x h frame goes among `taken` frames ({x, y, w, h} in pixels) so that it shows
// wholly inside `view`, the part of the desk the page shows: the first free spot (top to
// bottom, then left to right), else the spot it overlaps the others least. Along a side the
// view is too small for, the frame starts at the view's edge.
export function freeSpot(w, h, taken, view) {
  const [x0, x1] = range(view.x, view.w, w);
  const [y0, y1] = range(view.y, view.h, h);
  const within = (v, lo, hi) => v >= lo && v <= hi;
  const xs = [x0, x1, ...taken.map((r) => r.x + r.w + GAP)].filter((x) => within(x, x0, x1));
  const ys = [y0, y1, ...taken.map((r) => r.y + r.h + GAP)].filter((y) => within(y, y0, y1));
  const spots = ys.flatMap((y) => xs.map((x) => ({ x, y }))).sort((a, b) => a.y - b.y || a.x - b.x);
  const free = spots.find(({ x, y }) => !taken.some((r) => near({ x, y, w, h }, r)));
  if (free) return free;
  const overlap = ({ x, y }) => taken.reduce((sum, r) =>
    sum + Math.max(0, Math.min(x + w, r.x + r.w) - Math.max(x, r.x)) *
      Math.max(0, Math.min(y + h, r.y + r.h) - Math.max(y, r.y)), 0);
  return spots.reduce((best, s) => (overlap(s) < overlap(best) ? s : best));
}

// The spot `at` ({x, y}) a frame was given in `view`, moved as little as keeps it inside the
// view now that it is w x h (its contents may grow once drawn).
export function keepInView(at, view, w, h) {
  const clamp = (v, [lo, hi]) => Math.min(Math.max(v, lo), hi);
  return { x: clamp(at.x, range(view.x, view.w, w)), y: clamp(at.y, range(view.y, view.h, h)) };
}

// The spot `at` ({x, y}) moved as little as keeps a w x h frame wholly inside `view`, with no
// gap: a window the program or the operator placed stays on the page, its title bar and close
// box in reach. Along a side the view is too small for, the frame starts at the view's edge.
export function insideView(at, view, w, h) {
  const clamp = (v, from, size, length) => Math.max(from, Math.min(v, from + size - length));
  return { x: clamp(at.x, view.x, view.w, w), y: clamp(at.y, view.y, view.h, h) };
}

// Follows a pointer pressed on `handle` until it lets go: `move(dx, dy)` while it moves,
// `done(moved)` at the end. Only the main button starts it; a press on a button in the handle
// (the close box) is that button's.
function follow(handle, start, move, done) {
  handle.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || ev.target.closest('button')) return;
    ev.preventDefault();
    const from = { x: ev.clientX, y: ev.clientY };
    const id = ev.pointerId;
    handle.setPointerCapture(id);
    start();
    let moved = false;
    const onMove = (e) => {
      if (e.pointerId !== id) return;
      const dx = e.clientX - from.x;
      const dy = e.clientY - from.y;
      moved = moved || dx !== 0 || dy !== 0;
      move(dx, dy);
    };
    const onEnd = (e) => {
      if (e.pointerId !== id) return;
      handle.removeEventListener('pointermove', onMove);
      handle.removeEventListener('pointerup', onEnd);
      handle.removeEventListener('pointercancel', onEnd);
      if (handle.hasPointerCapture(id)) handle.releasePointerCapture(id);
      done(moved);
    };
    handle.addEventListener('pointermove', onMove);
    handle.addEventListener('pointerup', onEnd);
    handle.addEventListener('pointercancel', onEnd);
  });
}

// Makes frame `f` movable by its title bar and, when `f.grips` exist, sizable by them.
// `desk` gives px/du conversions (f.ctx), the frame's place (desk.placeOf), its smallest
// client size in pixels (desk.minClient) and the part of the desk the page shows (desk.view);
// `commit(event, pos)` sends the new place.
export function makePlaceable(f, bar, desk, commit) {
  let start = null;
  follow(bar, () => {
    f.dragging = true;
    start = { left: f.el.offsetLeft, top: f.el.offsetTop };
  }, (dx, dy) => {
    const at = insideView({ x: start.left + dx, y: start.top + dy }, desk.view(),
      f.el.offsetWidth, f.el.offsetHeight);
    f.el.style.left = `${at.x}px`;
    f.el.style.top = `${at.y}px`;
  }, (moved) => {
    f.dragging = false;
    if (!moved) return desk.placeFrame(f);
    const [, , w, h] = desk.placeOf(f);
    commit('moved', [f.ctx.du(f.el.offsetLeft, 'x'), f.ctx.du(f.el.offsetTop, 'y'), w, h]);
  });

  for (const grip of f.grips || []) {
    const horizontal = grip.dataset.edge !== 's';
    const vertical = grip.dataset.edge !== 'e';
    let size = null;
    follow(grip, () => {
      f.dragging = true;
      // No larger than keeps the frame inside the page (as a screen's edge stops a window's),
      // unless it is so already.
      const view = desk.view();
      const [w, h] = [f.client.offsetWidth, f.client.offsetHeight];
      const most = {
        w: Math.max(w, view.x + view.w - f.el.offsetLeft - (f.el.offsetWidth - w)),
        h: Math.max(h, view.y + view.h - f.el.offsetTop - (f.el.offsetHeight - h)),
      };
      size = { w, h, min: desk.minClient(f), most };
    }, (dx, dy) => {
      const fit = (v, min, most) => `${Math.max(min, Math.min(v, most))}px`;
      if (horizontal) f.client.style.width = fit(size.w + dx, size.min.w, size.most.w);
      if (vertical) f.client.style.height = fit(size.h + dy, size.min.h, size.most.h);
    }, (moved) => {
      f.dragging = false;
      if (!moved) return desk.placeFrame(f);
      const [, , w, h] = desk.placeOf(f);
      commit('sized', [f.ctx.du(f.el.offsetLeft, 'x'), f.ctx.du(f.el.offsetTop, 'y'),
        horizontal ? f.ctx.du(f.client.offsetWidth, 'x') : w,
        vertical ? f.ctx.du(f.client.offsetHeight, 'y') : h]);
    });
  }
}
