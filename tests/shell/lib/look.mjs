// How the window looks to its user, read in its page: buttons drawn in a
// face of their own, and text that runs out of its box or past the window.
// Each expression answers a list of findings, empty when all is well.

// Every shown button whose computed font family is not the body's.
export const BUTTON_FONTS = `(() => {
  const body = getComputedStyle(document.body).fontFamily;
  return Array.from(document.querySelectorAll('button, a.btn-mini'))
    .filter((el) => el.getClientRects().length > 0)
    .map((el) => ({ button: el.textContent.replace(/\\s+/g, ' ').trim(), font: getComputedStyle(el).fontFamily }))
    .filter((b) => b.font !== body);
})()`;

// Elements wider than the window or past its edges, and text outside its
// box. Text cut on purpose (an ellipsis, a scrolling box) is inside an
// ancestor that clips it; only that ancestor must then fit. Read once the
// page's transitions have ended: a chevron half-way through its turn is wider
// than its box for a fifth of a second.
export const OVERFLOWS = `(async () => {
  const running = document.getAnimations().filter((a) => a instanceof CSSTransition);
  await Promise.race([Promise.allSettled(running.map((a) => a.finished)),
    new Promise((done) => setTimeout(done, 2000))]);
  const width = document.documentElement.clientWidth;
  const found = [];
  const where = (el) => el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className && typeof el.className === 'string'
    ? '.' + el.className.trim().split(/\\s+/).join('.') : '');
  const outside = (r, left, right) => r.left < left - 0.5 || r.right > right + 0.5;
  if (document.documentElement.scrollWidth > width) {
    found.push({ page: 'scrolls sideways', scrollWidth: document.documentElement.scrollWidth, width });
  }
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg')) continue;
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    if (outside(r, 0, width)) found.push({ element: where(el), left: r.left, right: r.right, width });
  }
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const parent = node.parentElement;
    if (!parent.getClientRects().length || parent.closest('svg')) continue;
    let box = parent;
    while (getComputedStyle(box).display.startsWith('inline') && !getComputedStyle(box).display.includes('-')) {
      box = box.parentElement;
    }
    let clipped = false;
    for (let a = parent; a && a !== document.body; a = a.parentElement) {
      if (getComputedStyle(a).overflowX !== 'visible') { clipped = true; break; }
    }
    if (clipped) continue;
    const b = box.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) {
      if (r.width === 0) continue;
      if (outside(r, Math.max(0, b.left), Math.min(width, b.right))) {
        found.push({ text: node.textContent.slice(0, 60), in: where(box), left: r.left, right: r.right,
          boxLeft: b.left, boxRight: b.right, width });
        break;
      }
    }
  }
  return found;
})()`;
