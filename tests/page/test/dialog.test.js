'use strict';
// The rename dialog as a user drives it with the mouse and the keyboard: what
// closes it, where the keyboard can go while it is open, and that only one
// is open at a time.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment } = require('../lib/harness');
const {
  vm, flush, toastTexts, clickCard,
} = require('../lib/screens');

after(closeEnvironment);

async function openList(t, list, options = {}) {
  const ctx = await openPage(t, { ...options, replies: { list_vms: { value: list }, ...(options.replies || {}) } });
  await ctx.page.click('.tab[data-tab="vms"]');
  await flush(ctx.page);
  return ctx;
}

const overlays = (page) => page.locator('.modal-overlay').count();
const inputValue = (page) => page.evaluate(() => document.querySelector('.modal-input').value);
// Where the keyboard is: the focused element's class, and whether it lies inside the dialog box.
const focusAt = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { inside: !!el && !!el.closest('.modal'), what: el ? el.className || el.tagName : null };
});

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test('only a press and a release both on the backdrop close the dialog', async (t) => {
  const BACKDROP = { x: 5, y: 5 };
  const cases = [
    { name: 'press in the input, release on the backdrop (selecting text)', from: 'input', to: 'backdrop', open: true },
    { name: 'press on the backdrop, release in the input', from: 'backdrop', to: 'input', open: true },
    { name: 'press on the backdrop, release in the box', from: 'backdrop', to: 'box', open: true },
    { name: 'press and release on the backdrop', from: 'backdrop', to: 'backdrop', open: false },
  ];
  const { page, shell } = await openList(t, [vm('old')]);
  for (const c of cases) {
    await clickCard(page, 'old', 'rename');
    await page.fill('.modal-input', 'typed-name');
    const at = {
      backdrop: BACKDROP, input: await centre(page, '.modal-input'), box: await centre(page, '.modal-hint'),
    };
    await page.mouse.move(at[c.from].x, at[c.from].y);
    await page.mouse.down();
    await page.mouse.move(at[c.to].x, at[c.to].y, { steps: 4 });
    await page.mouse.up();
    assert.equal(await overlays(page), c.open ? 1 : 0, c.name);
    if (!c.open) continue;
    assert.equal(await inputValue(page), 'typed-name', `${c.name}: what was typed stays`);
    await page.press('.modal-input', 'Escape');
  }
  assert.deepEqual(await shell.calls('invoke', 'rename_vm'), []);
});

test('Tab and Shift+Tab stay inside the dialog; nothing behind it opens a second one', async (t) => {
  const { page, shell } = await openList(t, [vm('old'), vm('other')], { replies: { rename_vm: { value: null } } });
  await clickCard(page, 'old', 'rename');
  const seen = [];
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    const f = await focusAt(page);
    assert.ok(f.inside, `${key} left the dialog for ${f.what}`);
    seen.push(f.what);
  }
  assert.deepEqual(new Set(seen), new Set(['modal-input', 'btn-secondary modal-cancel', 'btn-primary modal-ok']));

  // Focus pushed behind the dialog (a click the backdrop did not catch, a script) comes back into it.
  await page.evaluate(() => document.querySelector('#vm-cards button[data-action="rename"]').focus());
  assert.equal((await focusAt(page)).inside, true, 'focus behind the dialog comes back');
  assert.equal(await overlays(page), 1);

  await page.focus('.modal-input');
  await page.keyboard.press('ControlOrMeta+a');
  await page.keyboard.type('renamed');
  await page.keyboard.press('Enter');
  await flush(page);
  assert.equal(await overlays(page), 0);
  assert.deepEqual((await shell.calls('invoke', 'rename_vm')).map((c) => c.args), [{ name: 'old', newName: 'renamed' }]);
  assert.deepEqual(await toastTexts(page), ['success: Đã đổi tên thành “renamed”']);
});

test('a second rename asked while the dialog is open does not open another one', async (t) => {
  const { page, shell } = await openList(t, [vm('a'), vm('b')], { replies: { rename_vm: { value: null } } });
  await clickCard(page, 'a', 'rename');
  const second = page.evaluate(() => doRename('b'));
  await flush(page);
  assert.equal(await overlays(page), 1);
  assert.equal(await page.locator('#modal-title').count(), 1);
  await second;
  await page.fill('.modal-input', 'a2');
  await page.press('.modal-input', 'Enter');
  await flush(page);
  assert.deepEqual((await shell.calls('invoke', 'rename_vm')).map((c) => c.args), [{ name: 'a', newName: 'a2' }]);
  assert.deepEqual(await toastTexts(page), ['success: Đã đổi tên thành “a2”']);
  // Closed, a rename can be asked again.
  await clickCard(page, 'b', 'rename');
  assert.equal(await overlays(page), 1);
});
