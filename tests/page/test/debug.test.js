'use strict';
// The debug overlay, the logo's triple-click switch and the error hooks.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment } = require('../lib/harness');

after(closeEnvironment);

const overlayExists = (page) => page.evaluate(() => !!document.getElementById('debug-log'));
const storedSwitch = (page) => page.evaluate(() => localStorage.getItem('debug'));
const clickLogo = (page) => page.click('.logo-sm');

test('which pages show the overlay from the first debug line', async (t) => {
  const cases = [
    { name: 'packaged page', options: {}, overlay: false },
    { name: 'development server', options: { host: 'dev' }, overlay: true },
    { name: '"debug" anywhere in the query', options: { path: '/index.html?mode=xdebugx' }, overlay: true },
    { name: 'other query', options: { path: '/index.html?mode=quiet' }, overlay: false },
    { name: 'stored switch on', options: { storage: { debug: '1' } }, overlay: true },
    { name: 'stored switch off', options: { storage: { debug: '0' } }, overlay: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page, debugLines } = await openPage(st, c.options);
      const lines = await debugLines();
      if (!c.overlay) {
        assert.equal(lines, null);
        return;
      }
      assert.equal(lines[0], '[boot] shell API wait ended: true', 'from the first line on');
      assert.ok(lines.includes('[boot] version: 0.1.38'));
    });
  }
});

test('the overlay sits along the bottom above everything and shows its lines as text', async (t) => {
  const { page, debugLines } = await openPage(t, { host: 'dev' });
  await page.evaluate(() => { for (let i = 0; i < 60; i++) debugLog(`<i>line ${i}</i>`); });
  const look = await page.evaluate(() => {
    const el = document.getElementById('debug-log');
    const box = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    return {
      parent: el.parentElement.tagName,
      last: el === document.body.lastElementChild,
      fixed: s.position,
      edges: [Math.round(box.left), Math.round(box.right), Math.round(box.bottom)],
      maxHeight: Math.round(box.height),
      zIndex: s.zIndex,
      colours: [s.backgroundColor, s.color],
      atEnd: el.scrollTop + el.clientHeight >= el.scrollHeight - 1,
      children: el.children.length,
    };
  });
  assert.deepEqual(look, {
    parent: 'BODY', last: true, fixed: 'fixed', edges: [0, 720, 620], maxHeight: 217,
    zIndex: '9999', colours: ['rgb(31, 41, 55)', 'rgb(167, 243, 208)'], atEnd: true, children: 0,
  });
  assert.equal((await debugLines()).at(-1), '<i>line 59</i>');
});

test('three quick clicks on the logo flip the stored switch and say so', async (t) => {
  const { page, webDialogs } = await openPage(t);
  for (let i = 0; i < 3; i++) { await clickLogo(page); await page.clock.runFor(599); }
  assert.equal(await storedSwitch(page), '1');
  assert.deepEqual(webDialogs, [{ type: 'alert', message: 'Debug overlay: ON (reload to apply)' }]);
  assert.equal(await overlayExists(page), false, 'the overlay comes with the next debug line');

  await page.evaluate(() => debugLog('after switching on'));
  assert.equal(await overlayExists(page), true);

  for (let i = 0; i < 3; i++) await clickLogo(page);
  assert.equal(await storedSwitch(page), '0');
  assert.equal(webDialogs.at(-1).message, 'Debug overlay: OFF');
  await page.evaluate(() => debugLog('still shown'));
  assert.equal(await overlayExists(page), true, 'an overlay already shown stays until reload');
});

test('the click count starts anew after a pause and after each third click', async (t) => {
  const { page, webDialogs } = await openPage(t);
  await clickLogo(page);
  await clickLogo(page);
  await page.clock.runFor(600);
  await clickLogo(page);
  await clickLogo(page);
  assert.deepEqual(webDialogs, [], 'a pause of 600 ms resets the count');

  await clickLogo(page); // third of the new count
  await clickLogo(page); // fourth: a count of one
  await clickLogo(page);
  assert.equal(webDialogs.length, 1);
  await clickLogo(page);
  assert.equal(webDialogs.length, 2);
  assert.equal(await storedSwitch(page), '0');
});

test('other clicks neither count nor break a count', async (t) => {
  const { page, webDialogs } = await openPage(t);
  for (let i = 0; i < 3; i++) await page.click('.brand-name');
  assert.deepEqual(webDialogs, []);
  for (const sel of ['.logo-sm', '.brand-name', '.logo-sm', '.app-header', '.logo-sm']) await page.click(sel);
  assert.equal(webDialogs.length, 1);
});

test('a switch turned on with the logo shows the overlay after a reload', async (t) => {
  const { page, debugLines, reload } = await openPage(t);
  for (let i = 0; i < 3; i++) await clickLogo(page);
  await reload();
  assert.equal((await debugLines())[0], '[boot] shell API wait ended: true');
});

test('uncaught errors and unhandled rejections become debug lines', async (t) => {
  const { page, expectProblem } = await openPage(t);
  expectProblem(/^page error: /);
  // Thrown from an event handler, so the error reaches the window and not the caller.
  const throwFromHandler = (value) => {
    const b = document.createElement('button');
    b.addEventListener('click', () => { throw value === 'error' ? new Error('boom') : value; });
    b.click();
  };
  const cases = [
    [throwFromHandler, 'error', '[error] boom'],
    [throwFromHandler, 'plain text', '[error] plain text'],
    [(m) => { Promise.reject(new Error(m)); }, 'lost answer', '[unhandled] lost answer'],
    [(v) => { Promise.reject(v); }, 42, '[unhandled] 42'],
  ];
  for (const [provoke, arg, line] of cases) {
    const seen = page.waitForEvent('console', { predicate: (msg) => msg.text() === `[debug] ${line}`, timeout: 10000 });
    await page.evaluate(provoke, arg);
    await seen;
  }
});
