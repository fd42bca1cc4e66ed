// Small readers of page state shared by the page tests.
'use strict';

// Whether the element is rendered: present, displayed, with a box.
function shown(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) return false;
    const box = el.getBoundingClientRect();
    return el.getClientRects().length > 0 && box.width > 0 && box.height > 0;
  }, selector);
}

function text(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    return el ? el.textContent : null;
  }, selector);
}

function classes(page, selector) {
  return page.evaluate((sel) => Array.from(document.querySelector(sel).classList), selector);
}

module.exports = { shown, text, classes };
