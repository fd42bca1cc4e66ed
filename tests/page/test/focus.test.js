'use strict';
// A keyboard walk through every action: where focus lands while the action
// runs and once it has ended, and across the 30 s refresh of the list.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment } = require('../lib/harness');
const { vm, mount, flush } = require('../lib/screens');

after(closeEnvironment);

// The focused element as "sandbox:part", "card:sandbox", "#id" or "body".
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return 'body';
  const card = el.closest('#vm-cards .vm-card');
  if (card) {
    const name = card.querySelector('.vm-identity').dataset.vmName;
    if (el === card) return `card:${name}`;
    if (el.classList.contains('btn-add-mount')) return `${name}:add`;
    return `${name}:${el.dataset.action}${el.dataset.vmpath ? ` ${el.dataset.vmpath}` : ''}`;
  }
  if (el.closest('.modal')) return `dialog:${el.className}`;
  return el.id ? `#${el.id}` : el.className;
});

const focusCard = (page, name, selector) => page.evaluate(([n, sel]) => {
  const card = document.querySelector(`#vm-cards [data-vm-name="${n}"]`).closest('.vm-card');
  card.querySelector(sel).focus();
}, [name, selector]);

const share = mount('/srv/b', '/home/ubuntu/b');
const LIST = [vm('alpha', { mounts: [share] }), vm('beta', { running: false }), vm('gamma', { running: false })];
const HELD = Object.fromEntries(['vm_action', 'reauthorize_vm', 'rename_vm', 'remove_vm', 'add_shared_folder',
  'remove_shared_folder'].map((c) => [c, { hold: true }]));

test('after every card action focus goes back to the control, or to the card while it is busy or gone', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: { list_vms: { value: LIST }, ...HELD },
    dialogs: { ask: { value: true }, open: { value: '/srv/new' } },
  });
  await page.click('.tab[data-tab="vms"]');
  await flush(page);

  // [what, the control pressed, the command held, keys typed after Enter, the list after, focus while busy, focus after]
  const steps = [
    ['stop', ['alpha', 'button[data-action="stop"]'], 'vm_action', null, LIST, 'card:alpha', 'alpha:stop'],
    ['re-authorize', ['alpha', 'button[data-action="reauthorize"]'], 'reauthorize_vm', null, LIST,
      'card:alpha', 'alpha:reauthorize'],
    ['start', ['beta', 'button[data-action="start"]'], 'vm_action', null, [LIST[0], vm('beta'), LIST[2]],
      'card:beta', 'beta:stop'],
    ['share a folder', ['alpha', '.btn-add-mount'], 'add_shared_folder', null, LIST, 'card:alpha', 'alpha:add'],
    ['unshare', ['alpha', 'button[data-action="unmount"]'], 'remove_shared_folder', null,
      [vm('alpha', { mounts: [] }), LIST[1], LIST[2]], 'card:alpha', 'card:alpha'],
    ['rename', ['beta', 'button[data-action="rename"]'], 'rename_vm', 'beta2',
      [vm('alpha', { mounts: [] }), vm('beta2'), LIST[2]], 'card:beta', 'beta2:rename'],
    ['remove', ['gamma', 'button[data-action="remove"]'], 'remove_vm', null, [vm('alpha', { mounts: [] }), vm('beta2')],
      'card:gamma', 'card:beta2'],
  ];
  for (const [what, [name, selector], command, typed, listAfter, whileBusy, afterwards] of steps) {
    await focusCard(page, name, selector);
    await page.keyboard.press('Enter');
    await flush(page);
    if (typed !== null) {
      assert.equal(await focused(page), 'dialog:modal-input', `${what}: the dialog takes focus`);
      await page.keyboard.press('ControlOrMeta+a');
      await page.keyboard.type(typed);
      await page.keyboard.press('Enter');
      await flush(page);
    }
    assert.equal(await focused(page), whileBusy, `${what}: while it runs`);
    await shell.script('list_vms', { value: listAfter });
    await shell.release(command, { value: null });
    await flush(page);
    assert.equal(await focused(page), afterwards, `${what}: once it has ended`);
  }
});

test('creation, the log and the rename dialog: focus stays where the user works; Escape closes from any control', async (t) => {
  const { page, shell } = await openPage(t, { replies: { install_vm: { hold: true }, list_vms: { value: LIST } } });
  await page.focus('#btn-quick-create');
  await page.keyboard.press('Enter');
  await flush(page);
  assert.equal(await focused(page), '#btn-toggle-log', 'the progress card while the button waits');
  await shell.release('install_vm', { value: '127.0.0.1:2222' });
  await flush(page);
  assert.equal(await focused(page), '#btn-quick-create');

  await page.click('.tab[data-tab="vms"]');
  await flush(page);
  for (const control of ['.modal-input', '.modal-cancel', '.modal-ok']) {
    await focusCard(page, 'beta', 'button[data-action="rename"]');
    await page.keyboard.press('Enter');
    await page.focus(control);
    await page.keyboard.press('Escape');
    await flush(page);
    assert.equal(await page.locator('.modal-overlay').count(), 0, `Escape from ${control}`);
    assert.equal(await focused(page), 'beta:rename', `back on the button after Escape from ${control}`);
  }
});

test('the 30 s refresh keeps focus and the scroll position, and leaves a user who left the controls alone', async (t) => {
  const many = Array.from({ length: 8 }, (_, i) => vm(`sb${i}`, { running: i % 2 === 0, mounts: [share] }));
  const { page } = await openPage(t, { replies: { list_vms: { value: many } } });
  await page.click('.tab[data-tab="vms"]');
  await flush(page);
  await focusCard(page, 'sb5', 'button[data-action="start"]');
  await page.evaluate(() => document.querySelector('#vm-cards [data-vm-name="sb5"]').scrollIntoView());
  const scrolled = await page.evaluate(() => document.scrollingElement.scrollTop);
  assert.ok(scrolled > 0);
  await page.clock.runFor(30000);
  await flush(page);
  assert.equal(await focused(page), 'sb5:start');
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), scrolled);

  // The next Tab goes on from there, not from the top.
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'sb5:remove');

  // A click on the page's ground leaves the controls; the refresh does not pull focus back.
  await page.mouse.click(5, 5);
  assert.equal(await focused(page), 'body');
  await page.clock.runFor(30000);
  await flush(page);
  assert.equal(await focused(page), 'body');
});
