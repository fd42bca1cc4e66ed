'use strict';
// Background polling: sync requests at start and every 30 s with their
// reloads, address-change events, the update checks and the update install.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment } = require('../lib/harness');
const { vm, flush, toastTexts, logLines, cardNames } = require('../lib/screens');
const { shown, text } = require('../lib/page-helpers');

after(closeEnvironment);

const count = async (shell, name) => (await shell.invoked()).filter((n) => n === name).length;

test('sync at once and every 30 s, not waiting for the previous one; reloads after each success', async (t) => {
  const { page, shell } = await openPage(t, { replies: { sync_now: { hold: true }, list_vms: { value: [vm('a')] } } });
  assert.equal(await count(shell, 'sync_now'), 1);
  await page.clock.runFor(29999);
  assert.equal(await count(shell, 'sync_now'), 1);
  await page.clock.runFor(1);
  assert.equal(await count(shell, 'sync_now'), 2, 'the first is still unanswered');
  assert.equal(await count(shell, 'list_vms'), 0);
  const [first, second] = await shell.held('invoke', 'sync_now');
  await shell.release(second.id, { value: { updated: 0, changes: [] } });
  await flush(page);
  assert.deepEqual([await count(shell, 'list_vms'), await count(shell, 'sandbox_sizes') > 1], [1, true]);
  assert.deepEqual(await cardNames(page), ['a'], 'the list loads on the first successful sync');
  await shell.release(first.id, { error: 'engine <gone>' });
  await flush(page);
  assert.equal(await count(shell, 'list_vms'), 1, 'no reload after a failure');
  assert.ok((await logLines(page)).includes('Lỗi đồng bộ: engine <gone>'));
  assert.deepEqual(await toastTexts(page), []);
  await page.evaluate(() => startSyncPolling());
  await page.clock.runFor(30000);
  assert.equal(await count(shell, 'sync_now'), 3, 'a second start starts nothing');
});

test('an address change: toast, log line with — for no old address, and a reload', async (t) => {
  const { page, shell } = await openPage(t, { replies: { list_vms: { value: [vm('<b>x</b>')] } } });
  const before = await count(shell, 'list_vms');
  await shell.emit('vm-ip-changed', { vm_name: '<b>x</b>', host_alias: 'x', old_ip: null, new_ip: '127.0.0.1' });
  await shell.emit('vm-ip-changed', { vm_name: 'y', host_alias: 'y', old_ip: '10.0.0.2', new_ip: '127.0.0.1' });
  await flush(page);
  assert.deepEqual(await toastTexts(page), ['info: “<b>x</b>” đã được cập nhật', 'info: “y” đã được cập nhật']);
  assert.deepEqual((await logLines(page)).slice(-2), ['[IP] <b>x</b>: — → 127.0.0.1', '[IP] y: 10.0.0.2 → 127.0.0.1']);
  assert.equal(await count(shell, 'list_vms'), before + 2);
});

test('refused event subscriptions are ignored: no error, and the list still follows each sync', async (t) => {
  const { page, shell } = await openPage(t, { listenFails: true, replies: { list_vms: { value: [vm('a')] } } });
  await flush(page);
  assert.deepEqual((await shell.calls('listen')).map((c) => c.name), ['installer-progress', 'vm-ip-changed']);
  assert.deepEqual(await cardNames(page), ['a']);
  await shell.script('list_vms', { value: [vm('a'), vm('b')] });
  await page.clock.runFor(30000);
  await flush(page);
  assert.deepEqual(await cardNames(page), ['a', 'b']);
  assert.deepEqual(await logLines(page), [], 'without a trace');
});

test('a refresh that lists the same leaves the cards as they are; any change draws them anew', async (t) => {
  const sizes = (a) => ({ value: { image_size: '1 GB', containers: { a } } });
  const { page, shell } = await openPage(t, {
    replies: { list_vms: { value: [vm('a'), vm('b', { running: false })] }, sandbox_sizes: sizes('10 MB') },
  });
  await page.click('.tab[data-tab="vms"]');
  await flush(page);
  // Each card element is tagged; a redraw makes new, untagged ones.
  const tag = () => page.evaluate(() => document.querySelectorAll('#vm-cards .vm-card').forEach((c) => { c.dataset.seen = '1'; }));
  const kept = () => page.evaluate(() => Array.from(document.querySelectorAll('#vm-cards .vm-card'), (c) => c.dataset.seen === '1'));
  const refresh = async () => { await page.clock.runFor(30000); await flush(page); };
  await tag();
  await refresh();
  assert.deepEqual(await kept(), [true, true], 'the same list and sizes');

  const changes = [
    ['a record changes', () => shell.script('list_vms', { value: [vm('a'), vm('b')] })],
    ['a size changes', () => shell.script('sandbox_sizes', sizes('11 MB'))],
    ['a sandbox comes', () => shell.script('list_vms', { value: [vm('a'), vm('b'), vm('c')] })],
  ];
  for (const [what, change] of changes) {
    await change();
    await refresh();
    // The size answer comes after the list's, so its change shows in the next.
    if (what === 'a size changes') await refresh();
    assert.ok((await kept()).every((seen) => !seen), what);
    await tag();
    await refresh();
    assert.ok((await kept()).every((seen) => seen), `${what}, then nothing more`);
  }
  assert.deepEqual(await cardNames(page), ['a', 'b', 'c']);
  assert.equal(await page.evaluate(() => document.querySelector('#vm-cards [data-vm-size="a"]').textContent), '11 MB');
});

test('update checks come 5 s after start, then every hour from the start', async (t) => {
  const { page, shell } = await openPage(t);
  await page.clock.runFor(4999);
  assert.equal(await count(shell, 'check_for_updates'), 0);
  await page.clock.runFor(1);
  assert.equal(await count(shell, 'check_for_updates'), 1);
  await page.clock.runFor(3600000 - 5000 - 1);
  assert.equal(await count(shell, 'check_for_updates'), 1);
  await page.clock.runFor(1);
  assert.equal(await count(shell, 'check_for_updates'), 2);
  await page.evaluate(() => startUpdatePolling());
  await page.clock.runFor(3600000);
  assert.equal(await count(shell, 'check_for_updates'), 3, 'a second start starts nothing');
});

test('in development mode no update check is made', async (t) => {
  const { page, shell } = await openPage(t, { host: 'dev', replies: { check_for_updates: { value: '9.9.9' } } });
  await page.clock.runFor(3600000 + 5000);
  assert.equal(await count(shell, 'check_for_updates'), 0);
  assert.equal(await shown(page, '#btn-check-update'), false);
});

test('the update offer follows the checks; a failed check keeps it', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: { check_for_updates: [{ value: '0.1.39' }, { error: 'offline' }, { value: '0.2.0' }, { value: '' }] },
  });
  const offer = () => page.evaluate(() => [pendingUpdateVersion,
    !document.getElementById('btn-check-update').hidden, document.getElementById('update-version').textContent]);
  await page.clock.runFor(5000);
  await flush(page);
  assert.deepEqual(await offer(), ['0.1.39', true, 'v0.1.39']);
  await page.evaluate(() => pollForUpdate());
  assert.deepEqual(await offer(), ['0.1.39', true, 'v0.1.39']);
  assert.ok((await logLines(page)).includes('Lỗi kiểm tra cập nhật: offline'));
  await page.evaluate(() => pollForUpdate());
  assert.deepEqual(await offer(), ['0.2.0', true, 'v0.2.0']);
  await page.evaluate(() => pollForUpdate());
  assert.deepEqual((await offer()).slice(0, 2), [null, false]);
  await page.evaluate(() => applyUpdate());
  assert.deepEqual(await shell.calls('dialog', 'ask'), [], 'nothing on offer: nothing happens');
});

test('installing: the question, the waiting line, one install at a time, and a failure', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: { check_for_updates: { value: '0.1.39' }, install_update: { hold: true } },
    dialogs: { ask: [{ value: false }, { value: true }] },
  });
  await page.clock.runFor(5000);
  await flush(page);
  await page.click('#btn-check-update');
  await flush(page);
  assert.deepEqual(await shell.calls('invoke', 'install_update'), [], 'declined');
  const [ask] = (await shell.calls('dialog', 'ask')).map((c) => c.args);
  assert.deepEqual(ask, {
    text: 'Đã có phiên bản mới (0.1.39).\nTải về và cài đặt ngay? Ứng dụng sẽ khởi động lại sau khi cập nhật.',
    opts: { title: 'Có bản cập nhật', kind: 'info', okLabel: 'Đồng ý', cancelLabel: 'Huỷ' },
  });
  assert.equal(await page.evaluate(() => document.getElementById('btn-check-update').disabled), false);

  await page.click('#btn-check-update');
  await flush(page);
  assert.equal(await text(page, '#progress-text'), 'Đang tải bản cập nhật…');
  assert.equal(await page.evaluate(() => document.getElementById('btn-check-update').disabled), true);
  await page.evaluate(() => applyUpdate());
  await flush(page);
  assert.equal((await shell.calls('invoke', 'install_update')).length, 1, 'locked while installing');
  assert.equal((await shell.calls('dialog', 'ask')).length, 2);

  await shell.release('install_update', { error: 'Không có bản cập nhật nào.' });
  await flush(page);
  assert.deepEqual(await toastTexts(page), ['error: Cập nhật thất bại: Không có bản cập nhật nào.']);
  assert.ok((await logLines(page)).includes('Lỗi cập nhật: Không có bản cập nhật nào.'));
  assert.equal(await shown(page, '#progress-card'), false);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('btn-check-update').disabled,
    document.getElementById('btn-check-update').hidden]), [false, false], 'the offer stays, unlocked');
});

test('an update installed whose new program did not start is told as installed, not as a failure', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: { check_for_updates: { value: '0.1.39' }, install_update: { hold: true } },
    dialogs: { ask: { value: true } },
  });
  await page.clock.runFor(5000);
  await flush(page);
  await page.click('#btn-check-update');
  await flush(page);
  const said = 'Đã cài đặt phiên bản 0.1.39, nhưng không mở được chương trình mới (x). Hãy đóng và mở lại chương trình.';
  await shell.release('install_update', { value: said });
  await flush(page);
  assert.deepEqual(await toastTexts(page), [`success: ${said}`]);
  assert.ok((await logLines(page)).includes(said));
  assert.equal(await shown(page, '#progress-card'), false);
  assert.equal(await shown(page, '#btn-check-update'), false, 'nothing is on offer any more');
});

test('the page stays on its tab while an update downloads', async (t) => {
  const { page } = await openPage(t, {
    replies: { check_for_updates: { value: '0.1.39' }, install_update: { hold: true } },
    dialogs: { ask: { value: true } },
  });
  await page.click('.tab[data-tab="vms"]');
  await page.clock.runFor(5000);
  await flush(page);
  await page.click('#btn-check-update');
  await flush(page);
  assert.equal(await shown(page, '#tab-vms'), true);
});
