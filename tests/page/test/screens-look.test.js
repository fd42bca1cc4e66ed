'use strict';
// How the working screens look where the look carries meaning: the disabled
// create button, busy card buttons under the pointer, one-line folder rows,
// the rename dialog over the toasts, and a narrow window.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment, READY_REPORT } = require('../lib/harness');
const { vm, mount, flush, clickCard } = require('../lib/screens');

after(closeEnvironment);

const NO_TRANSITIONS = '*, *::before, *::after { transition: none !important; animation: none !important; }';

async function openList(t, list, options = {}) {
  const ctx = await openPage(t, { ...options, replies: { list_vms: { value: list }, ...(options.replies || {}) } });
  await ctx.page.addStyleTag({ content: NO_TRANSITIONS });
  await ctx.page.click('.tab[data-tab="vms"]');
  await flush(ctx.page);
  return ctx;
}

const look = (page, selector) => page.evaluate((sel) => {
  const s = getComputedStyle(document.querySelector(sel));
  return { background: s.backgroundColor, color: s.color, border: s.borderTopColor, cursor: s.cursor,
    opacity: s.opacity, transform: s.transform };
}, selector);

test('the disabled create button: half opacity, not-allowed, no hover or press change', async (t) => {
  const { page } = await openPage(t, { replies: { preflight: { value: { ...READY_REPORT, ssh_keygen: false } } } });
  await page.addStyleTag({ content: NO_TRANSITIONS });
  const box = await page.locator('#btn-quick-create').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  const pressed = await look(page, '#btn-quick-create');
  await page.mouse.up();
  assert.deepEqual(pressed, { background: 'rgb(79, 70, 229)', color: 'rgb(255, 255, 255)', border: 'rgb(255, 255, 255)',
    cursor: 'not-allowed', opacity: '0.5', transform: 'none' });
});

test('busy and disabled card buttons keep their grey look under the pointer', async (t) => {
  const { page } = await openList(t, [vm('a', { running: false })], { replies: { vm_action: { hold: true } } });
  await clickCard(page, 'a', 'start');
  const grey = { background: 'rgb(249, 250, 251)', color: 'rgb(107, 114, 128)', border: 'rgb(229, 231, 235)',
    cursor: 'not-allowed', opacity: '0.75', transform: 'none' };
  for (const action of ['start', 'remove', 'rename']) {
    const selector = `#vm-cards button[data-action="${action}"]`;
    await page.hover(selector, { force: true });
    assert.deepEqual(await look(page, selector), grey, action);
    const icon = await page.evaluate((sel) => {
      const ic = document.querySelector(`${sel} .ic`);
      return ic && getComputedStyle(ic).color;
    }, selector);
    assert.equal(icon, action === 'start' ? null : grey.color, `${action}: its icon is grey as well`);
    assert.equal(await page.evaluate((sel) => document.querySelector(sel).matches(':hover'), selector), true);
  }
  assert.equal(await page.locator('#vm-cards button.is-busy .mini-spinner').count(), 1);
});

test('a long folder row stays on one line with ellipses; its button keeps its size', async (t) => {
  const long = `/srv/${'very-long-folder-name/'.repeat(12)}end`;
  const { page } = await openList(t, [vm('a', { mounts: [mount(long, `/home/ubuntu/${'deep/'.repeat(30)}x`)] })]);
  const row = await page.evaluate(() => {
    const r = document.querySelector('#vm-cards .mount-row');
    const host = r.querySelector('.mount-host > span');
    const vmLine = r.querySelector('.mount-vm');
    const button = r.querySelector('.btn-mini');
    const line = (el) => Math.round(el.getBoundingClientRect().height) <= Math.ceil(parseFloat(getComputedStyle(el).lineHeight)) + 1;
    const probe = button.cloneNode(true);
    probe.style.position = 'absolute';
    document.body.appendChild(probe);
    const natural = probe.getBoundingClientRect().width;
    probe.remove();
    return {
      hostCut: host.scrollWidth > host.clientWidth && getComputedStyle(host).textOverflow === 'ellipsis',
      vmCut: vmLine.scrollWidth > vmLine.clientWidth && getComputedStyle(vmLine).textOverflow === 'ellipsis',
      oneLine: [line(host), line(vmLine)],
      rowInside: r.getBoundingClientRect().right <= r.closest('.vm-card').getBoundingClientRect().right,
      buttonFull: Math.abs(button.getBoundingClientRect().width - natural) < 0.5,
    };
  });
  assert.deepEqual(row, { hostCut: true, vmCut: true, oneLine: [true, true], rowInside: true, buttonFull: true });
});

test('the rename dialog\'s backdrop lies over the toasts; its buttons stand on one line at the right', async (t) => {
  const { page } = await openList(t, [vm('a')]);
  await page.evaluate(() => toast('Đang tắt sandbox…'));
  await page.clock.runFor(20);
  await clickCard(page, 'a', 'rename');
  const layout = await page.evaluate(() => {
    const t0 = document.querySelector('#toasts .toast').getBoundingClientRect();
    const top = document.elementFromPoint(t0.left + 10, t0.top + 10);
    const cancel = document.querySelector('.modal-cancel').getBoundingClientRect();
    const ok = document.querySelector('.modal-ok').getBoundingClientRect();
    const box = document.querySelector('.modal').getBoundingClientRect();
    return {
      coveredBy: top.className,
      oneLine: cancel.top === ok.top && cancel.height === ok.height,
      order: cancel.right <= ok.left,
      atRight: Math.round(box.right - ok.right) === 22,
    };
  });
  assert.deepEqual(layout, { coveredBy: 'modal-overlay', oneLine: true, order: true, atRight: true });
});

test('in a narrow window the card buttons wrap below the name and the success text below its badge', async (t) => {
  const { page } = await openList(t, [vm('a-rather-long-sandbox-name')]);
  await page.setViewportSize({ width: 380, height: 620 });
  const card = await page.evaluate(() => {
    const identity = document.querySelector('#vm-cards .vm-identity').getBoundingClientRect();
    const actions = document.querySelector('#vm-cards .vm-actions').getBoundingClientRect();
    const c = document.querySelector('#vm-cards .vm-card').getBoundingClientRect();
    return { below: actions.top >= identity.bottom, inside: actions.right <= c.right + 0.5,
      pageScrolls: document.documentElement.scrollWidth > innerWidth };
  });
  assert.deepEqual(card, { below: true, inside: true, pageScrolls: false });
  await page.setViewportSize({ width: 300, height: 620 });
  await page.evaluate(() => { switchToTab('setup'); showSuccessCard('a'); });
  const success = await page.evaluate(() => {
    const badge = document.querySelector('.success-icon').getBoundingClientRect();
    const textBox = document.querySelector('.success-text').getBoundingClientRect();
    return textBox.top >= badge.bottom;
  });
  assert.equal(success, true);
  await page.setViewportSize({ width: 720, height: 620 });
  const wide = await page.evaluate(() => {
    const badge = document.querySelector('.success-icon').getBoundingClientRect();
    const textBox = document.querySelector('.success-text').getBoundingClientRect();
    return textBox.left >= badge.right;
  });
  assert.equal(wide, true, 'beside the badge at the window\'s size');
});

test('the update button looks locked while an installation is asked for or runs', async (t) => {
  const { page } = await openPage(t, {
    replies: { check_for_updates: { value: '0.1.39' }, install_update: { hold: true } },
    dialogs: { ask: { value: true } },
  });
  await page.clock.runFor(5000);
  await flush(page);
  const button = () => page.evaluate(() => {
    const el = document.getElementById('btn-check-update');
    const s = getComputedStyle(el);
    return { animation: s.animationName, cursor: s.cursor, gradient: s.backgroundImage.includes('gradient'),
      icon: getComputedStyle(el.querySelector('.ic')).color };
  });
  assert.deepEqual(await button(), { animation: 'pulse-cta', cursor: 'pointer', gradient: true, icon: 'rgb(255, 255, 255)' });
  await page.click('#btn-check-update');
  await flush(page);
  await page.hover('#btn-check-update', { force: true });
  assert.deepEqual(await button(), { animation: 'none', cursor: 'progress', gradient: false, icon: 'rgb(107, 114, 128)' });
});

test('long tokens wrap inside their box: an engine error in a toast, a check error, a card name', async (t) => {
  const name = 'sandbox'.repeat(9); // 63 characters without a place to break
  const { page } = await openList(t, [vm(name)], { replies: { preflight: { error: `cannot read /srv/${'x'.repeat(120)}` } } });
  await page.evaluate(() => toast(`docker start failed: container ${'0f3a'.repeat(16)} is not running`, 'error'));
  await page.clock.runFor(20);
  const fits = () => page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const inside = (el) => {
      const box = el.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(el);
      return Array.from(range.getClientRects()).every((r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5);
    };
    const shownIn = (sel) => Array.from(document.querySelectorAll(sel)).filter((el) => el.getClientRects().length);
    return {
      page: document.documentElement.scrollWidth <= width,
      boxes: shownIn('.toast, .check-item, .vm-name').map((el) => [el.className, inside(el)]),
    };
  });
  assert.deepEqual(await fits(), { page: true, boxes: [['vm-name', true], ['toast toast-error show', true]] });
  await page.click('.tab[data-tab="setup"]');
  await page.click('#btn-toggle-preflight');
  assert.deepEqual(await fits(), { page: true, boxes: [['check-item fail', true], ['toast toast-error show', true]] });
});
