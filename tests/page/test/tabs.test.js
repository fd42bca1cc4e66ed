'use strict';
// The two tabs and the count badge, and the small functions that the page's
// flows share: escapeHtml, icon and friendlyStatus.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment } = require('../lib/harness');
const { shown, text } = require('../lib/page-helpers');

after(closeEnvironment);

const tabState = (page) => page.evaluate(() => ({
  tabs: Array.from(document.querySelectorAll('.tab.active'), (b) => b.dataset.tab),
  panels: Array.from(document.querySelectorAll('.tab-content'))
    .filter((p) => getComputedStyle(p).display !== 'none').map((p) => p.id),
}));

test('a tab click selects that tab and displays only its panel', async (t) => {
  const { page } = await openPage(t);
  assert.deepEqual(await tabState(page), { tabs: ['setup'], panels: ['tab-setup'] });
  await page.click('.tab[data-tab="vms"]');
  assert.deepEqual(await tabState(page), { tabs: ['vms'], panels: ['tab-vms'] });
  assert.equal(await shown(page, '#vm-empty'), true, 'the empty list shows until a list arrives');
  await page.click('.tab[data-tab="vms"] .tab-label');
  assert.deepEqual(await tabState(page), { tabs: ['vms'], panels: ['tab-vms'] });
  await page.click('.tab[data-tab="setup"] .tab-ic');
  assert.deepEqual(await tabState(page), { tabs: ['setup'], panels: ['tab-setup'] });
});

test('switchToTab clicks a tab only when it is not selected yet', async (t) => {
  const { page } = await openPage(t);
  await page.evaluate(() => {
    window.__clicks = [];
    document.querySelectorAll('.tab').forEach((b) => b.addEventListener('click', () => window.__clicks.push(b.dataset.tab)));
  });
  for (const value of ['vms', 'vms', 'nowhere', '"]', 'setup', 'setup']) {
    await page.evaluate((v) => switchToTab(v), value);
  }
  assert.deepEqual(await page.evaluate(() => window.__clicks), ['vms', 'setup']);
  assert.deepEqual(await tabState(page), { tabs: ['setup'], panels: ['tab-setup'] });
});

test('the badge shows a count above 0 and hides at 0, keeping its text', async (t) => {
  const { page } = await openPage(t);
  const steps = [[3, true, '3'], [0, false, '3'], [12, true, '12']];
  for (const [count, visible, label] of steps) {
    await page.evaluate((c) => setVmsBadge(c), count);
    assert.deepEqual([await shown(page, '#vms-count'), await text(page, '#vms-count')], [visible, label], `count ${count}`);
  }
});

test('escapeHtml makes any value safe as element text and as a quoted attribute', async (t) => {
  const { page } = await openPage(t);
  const cases = [
    ['a&b', 'a&amp;b'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['say "hi" it\'s', 'say &quot;hi&quot; it&#39;s'],
    ['&amp;', '&amp;amp;'],
    ['Máy ảo “một”', 'Máy ảo “một”'],
    [42, '42'],
    [null, 'null'],
  ];
  const results = await page.evaluate((values) => values.map((v) => {
    const escaped = escapeHtml(v);
    const holder = document.createElement('div');
    holder.innerHTML = `<span title="${escaped}" data-x='${escaped}'>${escaped}</span>`;
    const span = holder.firstElementChild;
    return {
      escaped,
      roundTrip: [span.textContent, span.title, span.dataset.x],
      elements: holder.querySelectorAll('*').length,
    };
  }), cases.map(([v]) => v));
  results.forEach((r, i) => {
    const [value, want] = cases[i];
    assert.equal(r.escaped, want);
    assert.deepEqual(r.roundTrip, [String(value), String(value), String(value)]);
    assert.equal(r.elements, 1);
  });
});

test('icon builds an inline reference to a symbol of the library', async (t) => {
  const { page } = await openPage(t);
  const built = await page.evaluate(() => [['trash'], ['server', 'vm-card-icon']].map((args) => {
    const holder = document.createElement('div');
    holder.innerHTML = icon(...args);
    document.body.appendChild(holder);
    const svg = holder.firstElementChild;
    const box = svg.getBoundingClientRect();
    const out = {
      tag: svg.tagName,
      classes: Array.from(svg.classList),
      href: svg.querySelector('use').getAttribute('href'),
      symbolExists: !!document.querySelector(svg.querySelector('use').getAttribute('href')),
      size: [box.width, box.height],
    };
    holder.remove();
    return out;
  }));
  assert.deepEqual(built, [
    { tag: 'svg', classes: ['ic'], href: '#i-trash', symbolExists: true, size: [16, 16] },
    { tag: 'svg', classes: ['ic', 'vm-card-icon'], href: '#i-server', symbolExists: true, size: [20, 20] },
  ]);
});

test('friendlyStatus reads the address alone', async (t) => {
  const { page } = await openPage(t);
  const cases = [
    [{ vm_name: 'a', last_ip: '127.0.0.1' }, 'Sẵn sàng'],
    [{ vm_name: 'a', last_ip: null }, 'Đang chờ'],
    [{ vm_name: 'a', last_ip: '' }, 'Đang chờ'],
    [{ vm_name: 'a' }, 'Đang chờ'],
  ];
  const got = await page.evaluate((records) => records.map((r) => friendlyStatus(r)), cases.map(([r]) => r));
  assert.deepEqual(got, cases.map(([, want]) => want));
});
