'use strict';
// The page for every user: no serious or critical WCAG 2.1 AA violation in
// any state the page shows, text contrast in the states axe does not see
// (hover), names and roles, announcements, and long paths by keyboard.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment, READY_REPORT } = require('../lib/harness');
const { vm, mount, flush, clickCard } = require('../lib/screens');
const { axeViolations, contrastOf } = require('../lib/axe');

after(closeEnvironment);

const NO_TRANSITIONS = '*, *::before, *::after { transition: none !important; animation: none !important; }';
const NO_ENGINE = { docker: '', docker_installed: false, runtime: 'podman', ssh_keygen: false, runtime_skipped: false };
const LONG = `/home/user/projects/${'a-rather-long-folder-name/'.repeat(6)}end`;
const LIST = [
  vm('alpha', { mounts: [mount(LONG, '/home/ubuntu/work'), mount('/srv/b', '/home/ubuntu/b')] }),
  vm('beta', { running: false, mounts: [mount('/srv/c', '/opt/c')] }),
  vm('gamma', { running: false }),
];

async function open(t, options = {}) {
  const ctx = await openPage(t, options);
  await ctx.page.addStyleTag({ content: NO_TRANSITIONS });
  await flush(ctx.page);
  await ctx.page.clock.runFor(20);
  return ctx;
}

async function showList(page) {
  await page.click('.tab[data-tab="vms"]');
  await flush(page);
}

// Each state: how to reach it from a fresh page.
const STATES = [
  ['no engine', { replies: { preflight: { value: NO_ENGINE } } }, async () => {}],
  ['an engine installed but stopped', { replies: { preflight: { value: { ...NO_ENGINE, docker_installed: true } } } },
    async () => {}],
  ['ready', {}, async () => {}],
  ['cards running and stopped with shares, one share and one action under way', {
    replies: { list_vms: { value: LIST }, vm_action: { hold: true }, add_shared_folder: { hold: true } },
    dialogs: { open: { value: '/srv/new' }, ask: { value: true } },
  }, async (page) => {
    await showList(page);
    await clickCard(page, 'beta', 'start');
    await clickCard(page, 'gamma', 'add');
    await flush(page);
  }],
  ['a creation under way with its log shown', { replies: { install_vm: { hold: true } } }, async (page) => {
    await page.click('#btn-quick-create');
    await flush(page);
    await page.click('#btn-toggle-log');
  }],
  ['a creation done', { replies: { install_vm: { value: '127.0.0.1:2222' } } }, async (page) => {
    await page.click('#btn-quick-create');
    await flush(page);
  }],
  ['an error toast and a success toast', {}, async (page) => {
    await page.evaluate(() => {
      toast('Tạo sandbox thất bại: docker: Error response from daemon: Conflict. The container name is already in use', 'error');
      toast('Đã tắt sandbox', 'success');
      toast('Đang chia sẻ folder…', 'info');
      toast('Chú ý', 'warning');
    });
    await page.clock.runFor(20);
  }],
  ['the rename dialog with its error', { replies: { list_vms: { value: LIST } } }, async (page) => {
    await showList(page);
    await clickCard(page, 'alpha', 'rename');
    await page.fill('.modal-input', '-bad');
    await page.click('.modal-ok');
  }],
  ['an update offered', { replies: { check_for_updates: { value: '0.2.0' } } }, async (page) => {
    await page.clock.runFor(5000);
    await flush(page);
  }],
];

for (const [name, options, reach] of STATES) {
  test(`axe finds no serious or critical violation: ${name}`, async (t) => {
    const { page } = await open(t, options);
    await reach(page);
    await page.clock.runFor(20);
    assert.deepEqual(await axeViolations(page), []);
  });
}

test('text keeps 4.5:1 in the states axe cannot see: under the pointer, in every row', async (t) => {
  const { page } = await open(t, { replies: { list_vms: { value: LIST }, preflight: { value: NO_ENGINE } } });
  const cases = [['#app-version', null], ['#preflight .check-item.fail .check-row-text', null]];
  const ratios = [];
  for (const [selector] of cases) ratios.push([selector, await contrastOf(page, selector)]);
  await showList(page);
  for (const selector of ['#vm-cards button[data-action="remove"]', '#vm-cards button[data-action="unmount"]',
    '#vm-cards .mounts-hint', '#vm-cards .mount-vm']) {
    await page.hover(selector);
    ratios.push([`${selector} (hovered)`, await contrastOf(page, selector)]);
  }
  assert.deepEqual(ratios.filter(([, r]) => r < 4.5), [], JSON.stringify(ratios));
});

test('tabs are tabs: roles, the selected state, the panel each controls, the arrow keys', async (t) => {
  const { page } = await open(t);
  const tabs = () => page.evaluate(() => Array.from(document.querySelectorAll('.tab'), (b) => [
    b.getAttribute('role'), b.getAttribute('aria-selected'), b.tabIndex,
    document.getElementById(b.getAttribute('aria-controls')).getAttribute('role')]));
  assert.equal(await page.getAttribute('.tabs', 'role'), 'tablist');
  assert.deepEqual(await tabs(), [['tab', 'true', 0, 'tabpanel'], ['tab', 'false', -1, 'tabpanel']]);
  await page.focus('.tab[data-tab="setup"]');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await tabs(), [['tab', 'false', -1, 'tabpanel'], ['tab', 'true', 0, 'tabpanel']]);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'vms');
  await page.keyboard.press('Home');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), 'setup');
  assert.equal(await page.getAttribute('#tab-setup', 'class'), 'tab-content active');
});

test('every card control names what it does and to which sandbox', async (t) => {
  const { page } = await open(t, { replies: { list_vms: { value: LIST } } });
  await showList(page);
  const names = await page.evaluate(() => Array.from(document.querySelectorAll('#vm-cards button'),
    (b) => b.getAttribute('aria-label')));
  assert.equal(new Set(names).size, names.length, `names repeat: ${names.join(' / ')}`);
  for (const label of ['Xóa – sandbox “alpha”', 'Xóa – sandbox “beta”', 'Tắt – sandbox “alpha”', 'Bật – sandbox “gamma”',
    'Đổi tên – sandbox “beta”', 'Chia sẻ folder mới – sandbox “gamma”', 'Bỏ chia sẻ /srv/b khỏi sandbox “alpha”']) {
    assert.equal(await page.getByRole('button', { name: label, exact: true }).count(), 1, label);
  }
  // The rename field is named by its hint.
  await clickCard(page, 'beta', 'rename');
  assert.equal(await page.getByRole('textbox', { name: /^Tên sandbox mới/ }).count(), 1);
});

test('status changes are announced: politely for progress and success, at once for errors', async (t) => {
  const { page } = await open(t, { replies: { install_vm: { hold: true } } });
  const regions = () => page.evaluate(() => ({
    polite: [document.querySelector('.announce-polite').getAttribute('aria-live'),
      document.querySelector('.announce-polite').textContent],
    assertive: [document.querySelector('.announce-urgent').getAttribute('aria-live'),
      document.querySelector('.announce-urgent').textContent],
  }));
  await page.click('#btn-quick-create');
  await flush(page);
  assert.deepEqual((await regions()).polite, ['polite', 'Đang tạo sandbox. Việc này có thể mất vài phút…']);
  await page.evaluate(() => toast('Đã tắt sandbox', 'success'));
  assert.deepEqual((await regions()).polite, ['polite', 'Đã tắt sandbox']);
  await page.evaluate(() => toast('Tạo sandbox thất bại: lỗi', 'error'));
  assert.deepEqual(await regions(), {
    polite: ['polite', 'Đã tắt sandbox'], assertive: ['assertive', 'Tạo sandbox thất bại: lỗi'],
  });
  // The same text once more is a new announcement.
  const before = await page.evaluate(() => document.querySelector('.announce-urgent > div'));
  await page.evaluate(() => toast('Tạo sandbox thất bại: lỗi', 'error'));
  assert.equal(await page.evaluate((old) => document.querySelector('.announce-urgent > div') !== old, before), true);
  assert.deepEqual([await page.getAttribute('#preflight-status', 'role'), await page.getAttribute('.announce-urgent', 'role')],
    ['status', 'alert']);
});

test('an error toast stays until it is closed; the others go after 4.5 s', async (t) => {
  const { page } = await open(t);
  const long = `Tạo sandbox thất bại: ${'docker: Error response from daemon '.repeat(3)}`;
  await page.evaluate((m) => { toast(m, 'error'); toast('Đã tắt sandbox', 'success'); }, long);
  await page.clock.runFor(60000);
  const left = await page.evaluate(() => Array.from(document.querySelectorAll('.toast'), (el) => el.textContent));
  assert.deepEqual(left, [long]);
  await page.getByRole('button', { name: 'Đóng thông báo' }).click();
  await page.clock.runFor(250);
  assert.equal(await page.locator('.toast').count(), 0);
});

test('a long shared path is cut on screen, and shown whole to the keyboard', async (t) => {
  const { page } = await open(t, { replies: { list_vms: { value: LIST } } });
  await showList(page);
  const host = '#vm-cards .mount-host';
  const cut = () => page.evaluate((sel) => {
    const span = document.querySelector(`${sel} > span`);
    return span.scrollWidth > span.clientWidth + 1 || span.getBoundingClientRect().right
      > span.closest('.mount-row').getBoundingClientRect().right;
  }, host);
  assert.equal(await cut(), true);
  await page.focus('#vm-cards button[data-action="rename"]');
  for (let i = 0; i < 8 && !(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), host)); i++) {
    await page.keyboard.press('Tab');
  }
  assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), host), true,
    'Tab reaches the path');
  assert.equal(await cut(), false);
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).textContent, host), LONG);
});

test('the page works in a small window at twice the size (zoom 200 %)', async (t) => {
  const { page } = await open(t, { replies: { list_vms: { value: LIST } } });
  // 911 x 512 logical pixels less a title bar, at 200 %.
  await page.setViewportSize({ width: 455, height: 240 });
  for (const tab of ['setup', 'vms']) {
    await page.click(`.tab[data-tab="${tab}"]`);
    await flush(page);
    const wide = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
    assert.ok(wide <= 0, `${tab}: the page is ${wide} px wider than the window`);
  }
  await page.locator('#vm-cards button[data-action="remove"]').last().scrollIntoViewIfNeeded();
  assert.ok(await page.locator('#vm-cards button[data-action="remove"]').last().isVisible());
});
