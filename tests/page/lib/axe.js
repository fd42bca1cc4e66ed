// Runs axe-core in the page against WCAG 2.1 A and AA and answers the
// serious and critical violations, one line each.
'use strict';

const fs = require('fs');

const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

async function axeViolations(page) {
  // Evaluated over the test connection: the page's policy allows no inline script.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  await page.evaluate((tags) => {
    window.__axeDone = null;
    window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] }).then(
      (r) => { window.__axeDone = r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) })); },
      (e) => { window.__axeDone = String(e); });
  }, TAGS);
  // axe waits on timers, and the page's clock is paused: it is let on a
  // millisecond at a time, so that no timer of the page's own comes due.
  let violations = null;
  for (let i = 0; i < 2000 && violations === null; i++) {
    await page.clock.runFor(1);
    violations = await page.evaluate(() => window.__axeDone);
  }
  if (!Array.isArray(violations)) throw new Error(`axe did not finish: ${violations}`);
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.impact} ${v.id}: ${v.nodes.join(', ')}`);
}

// The contrast of an element's text against the first solid ground behind it.
function contrastOf(page, selector) {
  return page.evaluate((sel) => {
    const rgba = (text) => (text.match(/[\d.]+/g) || []).map(Number);
    const luminance = ([r, g, b]) => {
      const c = [r, g, b].map((v) => {
        const x = v / 255;
        return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const el = document.querySelector(sel);
    // Grounds are laid from the page up to the element, each over the last.
    const grounds = [];
    for (let at = el; at; at = at.parentElement) grounds.unshift(rgba(getComputedStyle(at).backgroundColor));
    let ground = [255, 255, 255];
    for (const [r, g, b, a = 1] of grounds) ground = [r, g, b].map((v, i) => v * a + ground[i] * (1 - a));
    const [r, g, b, a = 1] = rgba(getComputedStyle(el).color);
    const fg = [r, g, b].map((v, i) => v * a + ground[i] * (1 - a));
    const [hi, lo] = [luminance(fg), luminance(ground)].sort((x, y) => y - x);
    return Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100;
  }, selector);
}

module.exports = { axeViolations, contrastOf };
