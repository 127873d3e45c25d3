// Where a window stands on the desk, and how the operator moves it by its title bar and sizes
// it by its right edge, bottom edge or corner. The program keeps each window's place (dialog
// units); the page shows a move at once and sends the new place when the pointer lets go.

const GAP = 20;  // pixels between windows placed by the page, and around the desk

// Whether two rectangles ({x, y, w, h} in pixels) come closer than half the gap.
export function near(a, b) {
  return a.x < b.x + b.w + GAP / 2 && b.x < a.x + a.w + GAP / 2 &&
    a.y < b.y + b.h + GAP / 2 && b.y < a.y + a.h + GAP / 2;
}

// The first free spot (top to bottom, then left to right) for a w x h frame among `taken`
// frames ({x, y, w, h} in pixels), within `width` where it fits.
export function freeSpot(w, h, taken, width) {
  const overlaps = (x, y) => taken.some((r) => near({ x, y, w, h }, r));
  const xs = [GAP, ...taken.map((r) => r.x + r.w + GAP)];
  const ys = [GAP, ...taken.map((r) => r.y + r.h + GAP)];
  const spots = ys.flatMap((y) => xs.map((x) => [x, y])).sort((a, b) => a[1] - b[1] || a[0] - b[0]);
  for (const [x, y] of spots) {
    if (x > GAP && x + w > width) continue;
    if (!overlaps(x, y)) return { x, y };
  }
  return { x: GAP, y: Math.max(GAP, ...taken.map((r) => r.y + r.h + GAP)) };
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
// `desk` gives px/du conversions (f.ctx), the frame's place (desk.placeOf) and its smallest
// client size in pixels (desk.minClient); `commit(event, pos)` sends the new place.
export function makePlaceable(f, bar, desk, commit) {
  let start = null;
  follow(bar, () => {
    f.dragging = true;
    start = { left: f.el.offsetLeft, top: f.el.offsetTop };
  }, (dx, dy) => {
    f.el.style.left = `${Math.max(0, start.left + dx)}px`;
    f.el.style.top = `${Math.max(0, start.top + dy)}px`;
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
      size = { w: f.client.offsetWidth, h: f.client.offsetHeight, min: desk.minClient(f) };
    }, (dx, dy) => {
      if (horizontal) f.client.style.width = `${Math.max(size.min.w, size.w + dx)}px`;
      if (vertical) f.client.style.height = `${Math.max(size.min.h, size.h + dy)}px`;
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
