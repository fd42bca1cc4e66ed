'use strict';
// The create card: the size badges, the name field and its suggestions, the
// creation with its name check, progress, log lines and success card.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment, READY_REPORT } = require('../lib/harness');
const { vm, flush, toastTexts, logLines } = require('../lib/screens');
const { text, shown } = require('../lib/page-helpers');

after(closeEnvironment);

const field = (page) => page.evaluate(() => document.getElementById('f-vm-name').value);
const createDisabled = (page) => page.evaluate(() => document.getElementById('btn-quick-create').disabled);
const installs = async (shell) => (await shell.calls('invoke', 'install_vm')).map((c) => c.args);

test('size badges: image, none, one and several sandboxes, and a failure', async (t) => {
  const cases = [
    [{ image_size: '1.21GB', containers: {} }, ['1.21GB', '0 B', null]],
    [{ image_size: null, containers: { a: '12.3MB' } }, ['Chưa tạo', '12.3MB', null]],
    [{ image_size: '', containers: { b: '1kB', a: '<2MB>' } }, ['Chưa tạo', '2 sandbox', 'b: 1kB\na: <2MB>']],
  ];
  const { page, shell } = await openPage(t);
  const badges = () => page.evaluate(() => [document.getElementById('spec-image-size').textContent,
    document.getElementById('spec-containers-size').textContent,
    document.getElementById('spec-containers-size').getAttribute('title')]);
  for (const [reply, want] of cases.concat([cases[2], cases[0]])) {
    await shell.script('sandbox_sizes', { value: reply });
    await page.evaluate(() => loadSandboxSizes());
    assert.deepEqual(await badges(), want);
  }
  await shell.script('sandbox_sizes', { value: { image_size: '1GB', containers: { a: '5MB', b: '6MB' } } });
  await page.evaluate(() => loadSandboxSizes());
  await shell.script('sandbox_sizes', { error: 'gone' });
  await page.evaluate(() => loadSandboxSizes());
  assert.deepEqual(await badges(), ['—', '—', null], 'no tooltip of the sizes before');
  assert.deepEqual(await page.evaluate(() => Array.from(containerSizes)), [['a', '5MB'], ['b', '6MB']], 'the sizes stay');
});

test('the name field takes suggestions until the user types, and again after a page write', async (t) => {
  const { page, shell } = await openPage(t, { replies: { suggest_vm_name: { value: 'dorvex-halvik-2' } } });
  assert.equal(await field(page), 'dorvex-halvik-2', 'the forced start-up suggestion');
  assert.deepEqual((await shell.calls('invoke', 'suggest_vm_name'))[0].args, { base: 'dorvex-halvik' });

  await page.fill('#f-vm-name', ' my box ');
  await shell.script('suggest_vm_name', { value: 'other' });
  await page.evaluate(() => refreshSuggestedName());
  assert.equal(await field(page), ' my box ', 'a typed value is not replaced without force');

  await page.evaluate(() => refreshSuggestedName({ force: true }));
  assert.equal(await field(page), 'other');
  assert.deepEqual((await shell.calls('invoke', 'suggest_vm_name')).pop().args, { base: ' my box ' }, 'sent untrimmed');

  await shell.script('suggest_vm_name', { hold: true });
  await page.evaluate(() => { refreshSuggestedName(); });
  await page.fill('#f-vm-name', 'typed');
  await shell.release('suggest_vm_name', { value: 'late' });
  await flush(page);
  assert.equal(await field(page), 'typed', 'an answer after the user typed is dropped');

  await page.fill('#f-vm-name', '');
  await shell.script('suggest_vm_name', [{ error: 'engine gone' }, { value: '' }]);
  await page.evaluate(() => refreshSuggestedName({ force: true }));
  await page.evaluate(() => refreshSuggestedName({ force: true }));
  assert.equal(await field(page), '', 'a failure or an empty answer changes nothing');
  assert.deepEqual((await shell.calls('invoke', 'suggest_vm_name')).pop().args, { base: 'dorvex-halvik' });
});

test('invalid names give the toast and call nothing', async (t) => {
  const { page, shell } = await openPage(t);
  for (const name of ['my box', 'a'.repeat(64), '-dash', '.dot', 'bad/slash', 'é']) {
    await page.fill('#f-vm-name', name);
    await page.click('#btn-quick-create');
  }
  assert.deepEqual(await installs(shell), []);
  assert.deepEqual(new Set(await toastTexts(page)), new Set(['error: Tên sandbox chỉ được chứa chữ, số, _, -, ., bắt đầu bằng chữ hoặc số, tối đa 63 ký tự.']));
  assert.equal(await createDisabled(page), false);
  assert.deepEqual(await page.evaluate(() => ['a'.repeat(63), 'A.b_c-1', '1box', 'x'].map(isValidName)),
    [true, true, true, true]);
});

test('a creation: progress, log lines, success card, toast, reloads and a fresh name', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: { install_vm: { hold: true }, suggest_vm_name: { value: 'box' } },
  });
  await page.fill('#f-vm-name', '  box  ');
  await page.click('#btn-quick-create');
  await flush(page);
  assert.equal(await createDisabled(page), true);
  assert.equal(await text(page, '#progress-text'), 'Đang tạo sandbox. Việc này có thể mất vài phút…');
  assert.deepEqual(await installs(shell), [{ opts: { vm_name: 'box', key_name: 'dorvex_halvik' } }]);

  await page.evaluate(() => runPreflight()); // a ready answer during the creation
  assert.equal(await createDisabled(page), true, 'no prerequisite answer enables it');
  await page.click('#btn-quick-create', { force: true });
  assert.equal((await installs(shell)).length, 1, 'one creation at a time');

  await shell.script('suggest_vm_name', { value: 'box-2' });
  const before = (await shell.invoked()).length;
  await shell.release('install_vm', { value: '127.0.0.1' });
  await flush(page);
  assert.deepEqual((await logLines(page)).slice(-4), [
    'Bắt đầu tạo sandbox...', '✓ Sandbox đã sẵn sàng tại 127.0.0.1',
    '✓ Cấu hình SSH đã được cập nhật. Host alias: box', 'Kết nối nhanh từ terminal: ssh box']);
  assert.equal(await shown(page, '#progress-card'), false);
  assert.equal(await shown(page, '#success-card'), true);
  assert.equal(await text(page, '#success-vm-name'), '“box”');
  assert.equal(await page.evaluate(() => document.getElementById('success-card').dataset.vmName), 'box');
  assert.deepEqual(await toastTexts(page), ['success: Sandbox “box” đã sẵn sàng']);
  const after = (await shell.invoked()).slice(before);
  assert.ok(after.includes('list_vms') && after.includes('sandbox_sizes'), after.join());
  assert.equal(await createDisabled(page), false);
  assert.equal(await field(page), 'box-2', 'a fresh free name');
});

test('a failed creation opens the log, keeps its line and gives the button back', async (t) => {
  const { page } = await openPage(t, {
    replies: { install_vm: { error: 'Sandbox "box" đã tồn tại' }, suggest_vm_name: [{ value: 'box' }, { value: 'box' }, { value: 'box-3' }] },
  });
  await page.fill('#f-vm-name', 'box');
  await page.click('#btn-quick-create');
  await flush(page);
  assert.equal(await shown(page, '#log'), true);
  assert.equal(await text(page, '#btn-toggle-log'), 'Ẩn nhật ký kỹ thuật');
  assert.equal((await logLines(page)).pop(), '✗ Lỗi: Sandbox "box" đã tồn tại');
  assert.equal(await text(page, '#progress-text'), 'Tạo sandbox thất bại. Vui lòng thử lại.');
  assert.equal(await shown(page, '#progress-card'), true);
  assert.deepEqual(await toastTexts(page), ['error: Tạo sandbox thất bại']);
  assert.equal(await createDisabled(page), false);
  assert.equal(await shown(page, '#success-card'), false);
  assert.equal(await field(page), 'box-3');
});

test('the end of a creation enables the button whatever the last check said', async (t) => {
  const { page, shell } = await openPage(t, { replies: { install_vm: { hold: true } } });
  await page.click('#btn-quick-create');
  await shell.script('preflight', { value: { ...READY_REPORT, docker: null } });
  await page.evaluate(() => runPreflight());
  await shell.release('install_vm', { error: 'engine stopped' });
  await flush(page);
  assert.equal(await createDisabled(page), false);
  await page.evaluate(() => runPreflight());
  assert.equal(await createDisabled(page), true, 'the next answer gates it again');
});

test('the name check takes the suggestion only for a listed sandbox', async (t) => {
  const cases = [
    { name: 'typed name is listed', typed: 'box', suggestion: 'box-2', listed: ['box'], created: 'box',
      replaced: 'box-2' },
    { name: 'a free name with digits is kept', typed: 'box-7', suggestion: 'box-2', listed: ['box'], created: 'box-7' },
    { name: 'taken by a container that is not listed', typed: 'web', suggestion: 'web-2', listed: [], created: 'web' },
    { name: 'the suggestion fails', typed: 'box', suggestion: null, listed: ['box'], created: 'box' },
    { name: 'the list fails', typed: 'box', suggestion: 'box-2', listed: null, created: 'box' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page, shell } = await openPage(st, { replies: { install_vm: { hold: true } } });
      await shell.script('suggest_vm_name', c.suggestion ? { value: c.suggestion } : { error: 'no engine' });
      await shell.script('list_vms', c.listed ? { value: c.listed.map((n) => vm(n)) } : { error: 'no list' });
      await page.fill('#f-vm-name', c.typed);
      await page.click('#btn-quick-create');
      await flush(page);
      const created = c.replaced || c.created;
      assert.deepEqual(await installs(shell), [{ opts: { vm_name: created, key_name: 'dorvex_halvik' } }]);
      assert.equal(await field(page), created);
      const info = (await toastTexts(page)).filter((x) => x.startsWith('info'));
      assert.deepEqual(info, c.replaced ? [`info: Tên “${c.typed}” đã được dùng. Đổi sang “${c.replaced}”.`] : []);
    });
  }
});

test('the success card shows the name as text and hides when the next creation starts', async (t) => {
  const name = 'a&b<i>"x"';
  const { page } = await openPage(t, { replies: { install_vm: { hold: true } } });
  await page.evaluate((n) => showSuccessCard(n), name);
  assert.equal(await text(page, '#success-vm-name'), `“${name}”`);
  assert.equal(await page.locator('#success-vm-name *').count(), 0);
  await page.click('#btn-quick-create');
  assert.equal(await shown(page, '#success-card'), false);
  assert.equal(await page.evaluate(() => 'vmName' in document.getElementById('success-card').dataset), false);
});

test('a name typed while the creation runs stays in the field', async (t) => {
  const { page, shell } = await openPage(t, { replies: { install_vm: { hold: true } } });
  await page.click('#btn-quick-create');
  await page.fill('#f-vm-name', 'my-next-2');
  // A suggestion from that name works from its stem, which is free.
  await shell.script('suggest_vm_name', { value: 'my-next' });
  await shell.release('install_vm', { value: '127.0.0.1' });
  await flush(page);
  assert.equal(await field(page), 'my-next-2');
});

test('the progress card, and the success card when it comes, are brought into view', async (t) => {
  const { page, shell } = await openPage(t, { replies: { install_vm: { hold: true } } });
  // The details open push the cards below the create card past the window's bottom edge.
  await page.click('#btn-toggle-preflight');
  const inView = (selector) => page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    const top = document.querySelector('.app-header').getBoundingClientRect().bottom;
    return [r.top >= top, r.bottom <= innerHeight];
  }, selector);
  await page.click('#btn-quick-create');
  assert.deepEqual(await inView('#progress-card'), [true, true]);
  await shell.release('install_vm', { value: '127.0.0.1' });
  await flush(page);
  assert.deepEqual(await inView('#success-card'), [true, true]);
});
