'use strict';
// The sandbox list and its cards: what each record and each operation in
// flight shows, the card actions and their failures, shared folders, the
// rename dialog, and the way from the success card to a new sandbox.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment } = require('../lib/harness');
const {
  vm, mount, flush, cardState, cardNames, toastTexts, clickCard,
} = require('../lib/screens');
const { shown, text } = require('../lib/page-helpers');

after(closeEnvironment);

const IDLE_RUNNING = ['rename | Đổi tên | enabled', 'reauthorize | Cập nhật khóa | enabled',
  'stop | Tắt | enabled', 'remove | Xóa | enabled'];
const IDLE_STOPPED = ['rename | Đổi tên | enabled', 'start | Bật | enabled', 'remove | Xóa | enabled'];

async function openList(t, list, options = {}) {
  const ctx = await openPage(t, { ...options, replies: { list_vms: { value: list }, ...(options.replies || {}) } });
  await ctx.page.click('.tab[data-tab="vms"]');
  await flush(ctx.page);
  return ctx;
}

const sent = async (shell, name) => (await shell.calls('invoke', name)).map((c) => c.args);

test('the list: one card per record in order, the badge, and the empty state', async (t) => {
  const { page, shell } = await openList(t, [vm('alpha'), vm('beta', { running: false })]);
  assert.deepEqual(await cardNames(page), ['alpha', 'beta']);
  assert.deepEqual([await shown(page, '#vm-empty'), await text(page, '#vms-count')], [false, '2']);
  const alpha = await cardState(page, 'alpha');
  assert.deepEqual([alpha.dot, alpha.status, alpha.size, alpha.buttons],
    ['status-dot running', 'Sẵn sàng', '—', IDLE_RUNNING]);
  const beta = await cardState(page, 'beta');
  assert.deepEqual([beta.dot, beta.status, beta.buttons], ['status-dot unknown', 'Đang chờ', IDLE_STOPPED]);
  assert.deepEqual([beta.rows, beta.add], [['Chưa chia sẻ folder nào.'], 'Chia sẻ folder mới | enabled']);

  await shell.script('list_vms', { error: 'state.json: <bad>' });
  await page.evaluate(() => loadVms());
  assert.deepEqual(await cardNames(page), ['alpha', 'beta'], 'a failed load changes nothing');
  assert.deepEqual([await shown(page, '#vm-empty'), await text(page, '#vms-count')], [false, '2']);
  assert.ok((await page.evaluate(() => logLines)).includes('Lỗi tải danh sách sandbox: state.json: <bad>'));

  const suggestions = (await shell.calls('invoke', 'suggest_vm_name')).length;
  await shell.script('list_vms', { value: [] });
  await page.evaluate(() => loadVms());
  assert.deepEqual(await cardNames(page), []);
  assert.deepEqual([await shown(page, '#vm-empty'), await shown(page, '#vms-count')], [true, false]);
  assert.deepEqual((await shell.calls('invoke', 'suggest_vm_name')).slice(suggestions).map((c) => c.args),
    [{ base: 'dorvex-halvik' }], 'each list answer refreshes the suggested name');
});

test('shared folders show with the home as ~, and sizes come from the size map', async (t) => {
  const mounts = [mount('/srv/work', '/home/ubuntu/work'), mount('/srv/h', '/home/ubuntu'),
    mount('/srv/x', '/home/ubuntux'), mount('/srv/o', '/opt/data')];
  const { page, shell } = await openList(t, [vm('a', { mounts })], {
    replies: { sandbox_sizes: { value: { image_size: '1GB', containers: { a: '12MB' } } } },
  });
  const s = await cardState(page, 'a');
  assert.deepEqual(s.rows.map((r) => r.replace('Bỏ chia sẻ', '')), [
    '/srv/work→ trong sandbox: ~/work', '/srv/h→ trong sandbox: ~',
    '/srv/x→ trong sandbox: /home/ubuntux', '/srv/o→ trong sandbox: /opt/data']);
  assert.equal(s.size, '12MB');
  // A size answer rewrites the badges of the cards shown, without a new listing.
  await shell.script('list_vms', { hold: true });
  for (const [containers, want] of [[{ a: '13MB' }, '13MB'], [{ other: '1MB' }, '—']]) {
    await shell.script('sandbox_sizes', { value: { image_size: '1GB', containers } });
    await page.evaluate(() => loadSandboxSizes());
    assert.equal((await cardState(page, 'a')).size, want);
  }
  const unshare = await page.evaluate(() => Array.from(document.querySelectorAll('[data-action="unmount"]'),
    (b) => b.dataset.vmpath));
  assert.deepEqual(unshare, mounts.map((m) => m.vm_path), 'commands get the path as listed');
  assert.deepEqual(await page.evaluate(() => [prettyVmPath(null), prettyVmPath(undefined), prettyVmPath(7)]), ['', '', '7']);
});

test('names and paths holding markup characters show literally and act on the right card', async (t) => {
  const name = 'x"];a<b>&\'';
  const path = '/srv/<img src=x onerror=alert(1)>&"q"';
  const { page, shell } = await openList(t, [vm(name, { mounts: [mount(path, `/home/ubuntu/${path}`)] }), vm('x')], {
    replies: { vm_action: { value: { updated: 0, changes: [] } }, remove_shared_folder: { value: null } },
    dialogs: { ask: { value: true } },
  });
  assert.deepEqual(await cardNames(page), [name, 'x']);
  assert.equal(await page.locator('#vm-cards img').count(), 0);
  assert.equal((await cardState(page, name)).rows[0].startsWith(path), true);
  assert.equal(await page.evaluate((n) => findVmCard(n).querySelector('.vm-name').textContent, name), name);
  await clickCard(page, name, 'stop');
  await clickCard(page, name, 'unmount');
  await flush(page);
  assert.deepEqual(await sent(shell, 'vm_action'), [{ name, action: 'stop' }]);
  assert.deepEqual(await sent(shell, 'remove_shared_folder'), [{ name, vmPath: `/home/ubuntu/${path}` }]);
  const [question] = (await shell.calls('dialog', 'ask')).map((c) => c.args.text);
  assert.equal(question, `Bỏ chia sẻ "/home/ubuntu/${path}" khỏi sandbox?\n\nSandbox "${name}" sẽ được khởi động lại `
    + 'trong vài giây. Vui lòng lưu mọi thay đổi đang mở trước khi tiếp tục.');
});

test('a card look-up stays inside the card list', async (t) => {
  const { page } = await openList(t, [vm('box')]);
  await page.evaluate(() => {
    const decoy = document.createElement('div');
    decoy.className = 'vm-card';
    decoy.innerHTML = '<div data-vm-name="box"></div>';
    document.body.prepend(decoy);
  });
  assert.equal(await page.evaluate(() => findVmCard('box').parentElement.id), 'vm-cards');
});

test('start and stop: busy from the click, through rebuilds, until the command ends', async (t) => {
  const { page, shell } = await openList(t, [vm('a', { running: false })], { replies: { vm_action: { hold: true } } });
  await shell.script('list_vms', { hold: true });
  await clickCard(page, 'a', 'start');
  await flush(page);
  const busy = ['rename | Đổi tên | disabled', 'start | Đang bật… | disabled | busy', 'remove | Xóa | disabled'];
  assert.deepEqual((await cardState(page, 'a')).buttons, busy, 'before any list answer');
  for (const held of await shell.held('invoke', 'list_vms')) await shell.release(held.id, { value: [vm('a', { running: false })] });
  await flush(page);
  assert.deepEqual((await cardState(page, 'a')).buttons, busy, 'after the list answer');
  await clickCard(page, 'a', 'start');
  await shell.script('list_vms', { value: [vm('a', { running: true })] });
  await page.evaluate(() => loadVms());
  assert.deepEqual((await cardState(page, 'a')).buttons,
    ['rename | Đổi tên | disabled', 'reauthorize | Cập nhật khóa | disabled', 'start | Đang bật… | disabled | busy',
      'remove | Xóa | disabled'], 'a listing that shows it running keeps the busy start');
  assert.deepEqual(await sent(shell, 'vm_action'), [{ name: 'a', action: 'start' }], 'one send');
  await shell.release('vm_action', { value: { updated: 1, changes: [] } });
  await flush(page);
  assert.deepEqual((await cardState(page, 'a')).buttons, IDLE_RUNNING);
  assert.deepEqual(await toastTexts(page), ['info: Đang bật sandbox…', 'success: Đã bật sandbox']);

  await shell.script('vm_action', { error: 'docker stop a failed: boom' });
  await clickCard(page, 'a', 'stop');
  await flush(page);
  assert.deepEqual((await toastTexts(page)).slice(-2), ['info: Đang tắt sandbox…', 'error: docker stop a failed: boom']);
  assert.deepEqual((await cardState(page, 'a')).buttons, IDLE_RUNNING, 'the mark is cleared after a failure');
});

test('an action that ends does not clear the busy form of another still running', async (t) => {
  const { page, shell } = await openList(t, [vm('a')], {
    replies: { remove_vm: { hold: true }, vm_action: { hold: true } }, dialogs: { ask: { value: true } },
  });
  await clickCard(page, 'a', 'remove');
  await flush(page);
  assert.deepEqual((await cardState(page, 'a')).buttons, ['rename | Đổi tên | disabled',
    'reauthorize | Cập nhật khóa | disabled', 'stop | Tắt | enabled', 'remove | Đang xóa… | disabled | busy']);
  await clickCard(page, 'a', 'stop');
  await shell.release('vm_action', { value: { updated: 0, changes: [] } });
  await flush(page);
  assert.deepEqual((await cardState(page, 'a')).buttons, ['rename | Đổi tên | disabled',
    'reauthorize | Cập nhật khóa | disabled', 'stop | Tắt | enabled', 'remove | Đang xóa… | disabled | busy'],
  'the removal still shows');
  await shell.script('list_vms', { value: [] });
  await shell.release('remove_vm', { value: null });
  await flush(page);
  assert.deepEqual(await cardNames(page), []);
  assert.deepEqual(await page.evaluate(() => Array.from(pendingVmAction.keys())), []);
  assert.ok((await toastTexts(page)).includes('info: Đã xóa “a”'));
});

test('remove: the question, a declined one, and the refresh of sizes and name', async (t) => {
  const { page, shell } = await openList(t, [vm('a')], {
    replies: { remove_vm: { value: null } }, dialogs: { ask: [{ value: false }, { value: true }] },
  });
  await clickCard(page, 'a', 'remove');
  await flush(page);
  assert.deepEqual(await sent(shell, 'remove_vm'), [], 'declined: nothing');
  assert.deepEqual((await cardState(page, 'a')).buttons, IDLE_RUNNING);
  // Held listings make no name refresh of their own: what comes is the removal's.
  await shell.script('list_vms', { hold: true });
  const before = (await shell.invoked()).length;
  await clickCard(page, 'a', 'remove');
  await flush(page);
  const [ask] = (await shell.calls('dialog', 'ask')).map((c) => c.args);
  assert.deepEqual(ask, {
    text: 'Xóa sandbox “a”?\n\nCác thư mục làm việc của bạn trên máy thật vẫn an toàn và không bị ảnh hưởng.\n'
      + 'Bạn có thể tạo sandbox mới và liên kết lại thư mục làm việc bất cứ lúc nào.',
    opts: { title: 'Xóa sandbox', kind: 'warning', okLabel: 'Đồng ý', cancelLabel: 'Huỷ' },
  });
  assert.deepEqual(await sent(shell, 'remove_vm'), [{ name: 'a' }]);
  const later = (await shell.invoked()).slice(before);
  assert.ok(later.includes('sandbox_sizes') && later.includes('suggest_vm_name'), later.join());
});

test('a repeat of an action in flight is dropped', async (t) => {
  const cases = [
    { name: 'start twice', run: [['doAction', 'a', 'start'], ['doAction', 'a', 'start']], command: 'vm_action', sends: 1 },
    { name: 'stop during a start', run: [['doAction', 'a', 'start'], ['doAction', 'a', 'stop']], command: 'vm_action',
      sends: 1 },
    { name: 're-authorize twice', run: [['doReauthorize', 'a'], ['doReauthorize', 'a']], command: 'reauthorize_vm',
      sends: 1 },
    { name: 'remove during a re-authorization', run: [['doReauthorize', 'a'], ['doRemove', 'a']], command: 'remove_vm',
      sends: 0 },
    { name: 'rename during a removal', run: [['doRemove', 'a'], ['doRename', 'a']], command: 'rename_vm', sends: 0,
      typed: 'b' },
    { name: 'the same folder shared twice', run: [['addMount', 'a'], ['addMount', 'a']], command: 'add_shared_folder',
      sends: 1 },
    { name: 'the same folder unshared twice', run: [['removeMount', 'a', '/home/ubuntu/w'], ['removeMount', 'a', '/home/ubuntu/w']],
      command: 'remove_shared_folder', sends: 1 },
  ];
  const held = {};
  for (const command of ['vm_action', 'reauthorize_vm', 'remove_vm', 'rename_vm', 'add_shared_folder', 'remove_shared_folder']) {
    held[command] = { hold: true };
  }
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page, shell } = await openList(st, [vm('a', { mounts: [mount('/srv/w', '/home/ubuntu/w')] })], {
        replies: held, dialogs: { ask: { value: true }, open: { value: '/srv/x' } },
      });
      for (const [fn, ...args] of c.run) {
        await page.evaluate(([f, a]) => { window[f](...a); }, [fn, args]);
        await flush(page);
        if (fn === 'doRename') {
          await page.fill('.modal-input', c.typed);
          await page.press('.modal-input', 'Enter');
          await flush(page);
        }
      }
      assert.equal((await shell.calls('invoke', c.command)).length, c.sends);
    });
  }
});

test('re-authorize: busy from the click, its toast, its failure', async (t) => {
  const { page, shell } = await openList(t, [vm('a'), vm('b', { running: false })], {
    replies: { reauthorize_vm: { hold: true } },
  });
  assert.equal((await cardState(page, 'b')).buttons.some((b) => b.startsWith('reauthorize')), false);
  await clickCard(page, 'a', 'reauthorize');
  assert.deepEqual((await cardState(page, 'a')).buttons, ['rename | Đổi tên | disabled',
    'reauthorize | Đang cập nhật… | disabled | busy', 'stop | Tắt | enabled', 'remove | Xóa | disabled']);
  await shell.release('reauthorize_vm', { value: null });
  await flush(page);
  assert.deepEqual(await toastTexts(page), ['success: Đã cập nhật khóa SSH cho “a”']);
  await shell.script('reauthorize_vm', { error: 'Sandbox chưa chạy' });
  await clickCard(page, 'a', 'reauthorize');
  await flush(page);
  assert.deepEqual((await toastTexts(page)).pop(), 'error: Sandbox chưa chạy');
  assert.deepEqual((await cardState(page, 'a')).buttons, IDLE_RUNNING);
});

test('rename through the dialog: checks, the command, the size moving with the name', async (t) => {
  const { page, shell } = await openList(t, [vm('old')], {
    replies: { rename_vm: { hold: true }, sandbox_sizes: { value: { image_size: '1GB', containers: { old: '9MB' } } } },
  });
  await page.evaluate(() => loadSandboxSizes());
  await clickCard(page, 'old', 'rename');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'modal-input');
  assert.deepEqual(await page.evaluate(() => {
    const input = document.querySelector('.modal-input');
    return [document.getElementById('modal-title').textContent, input.value, input.selectionStart, input.selectionEnd];
  }), ['Đổi tên sandbox', 'old', 0, 3]);
  const error = () => page.evaluate(() => {
    const e = document.querySelector('.modal-error');
    return e.hidden ? null : e.textContent;
  });
  assert.equal(await text(page, '.modal-hint'), 'Tên sandbox mới (chữ, số, _, -, .; bắt đầu bằng chữ hoặc số)');
  const rule = 'Tên chỉ được chứa chữ, số, _, -, ., bắt đầu bằng chữ hoặc số, tối đa 63 ký tự.';
  for (const [value, want] of [['   ', 'Tên không được để trống.'], ['my box', rule], ['-box', rule], ['.box', rule],
    ['_box', rule], ['b'.repeat(64), rule]]) {
    await page.fill('.modal-input', value);
    await page.click('.modal-ok');
    assert.equal(await error(), want);
  }
  await page.fill('.modal-input', '  new  ');
  await page.press('.modal-input', 'Enter');
  assert.equal(await page.locator('.modal-overlay').count(), 0);
  assert.deepEqual(await sent(shell, 'rename_vm'), [{ name: 'old', newName: 'new' }]);
  assert.deepEqual((await cardState(page, 'old')).buttons, ['rename | Đổi tên | disabled',
    'reauthorize | Cập nhật khóa | disabled', 'stop | Tắt | enabled', 'remove | Xóa | disabled'], 'no spinner');
  await shell.script('list_vms', { value: [vm('new')] });
  await shell.script('sandbox_sizes', { hold: true });
  await shell.script('suggest_vm_name', { hold: true });
  await shell.release('rename_vm', { value: null });
  await flush(page);
  assert.deepEqual(await toastTexts(page), ['success: Đã đổi tên thành “new”']);
  assert.equal((await cardState(page, 'new')).size, '9MB', 'the size shows under the new name at once');
  assert.equal((await shell.held('invoke', 'sandbox_sizes')).length, 1, 'the sizes are asked again');
  // One from the rename itself, one from the list answer after it.
  assert.equal((await shell.held('invoke', 'suggest_vm_name')).length, 2, 'the name is suggested again');
});

test('rename: cancel ways, the same name, and a failure keeping the size under the old name', async (t) => {
  const { page, shell } = await openList(t, [vm('old')], {
    replies: { rename_vm: { error: 'Tên "new" đã được dùng' }, sandbox_sizes: { value: { image_size: null, containers: { old: '9MB' } } } },
  });
  await page.evaluate(() => loadSandboxSizes());
  const open = async () => { await clickCard(page, 'old', 'rename'); };
  await open();
  await page.click('.modal-cancel');
  await open();
  await page.press('.modal-input', 'Escape');
  await open();
  await page.mouse.click(5, 5); // the backdrop, outside the box
  await open();
  await page.focus('.modal-ok');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.modal-overlay').count(), 0, 'Escape closes from the buttons too');
  await open();
  await page.fill('.modal-input', ' old ');
  await page.click('.modal-ok');
  assert.deepEqual(await sent(shell, 'rename_vm'), [], 'no command for any of these');
  await open();
  await page.fill('.modal-input', 'new');
  await page.click('.modal-ok');
  await flush(page);
  assert.deepEqual(await toastTexts(page), ['error: Tên "new" đã được dùng']);
  assert.deepEqual(await page.evaluate(() => Array.from(containerSizes)), [['old', '9MB']]);
});

test('a double click asks its question once; once answered the button asks again', async (t) => {
  const cases = [
    { name: 'Xóa', selector: '#vm-cards button[data-action="remove"]', dialog: 'ask', answer: { value: false } },
    { name: 'Chia sẻ folder mới', selector: '#vm-cards .btn-add-mount', dialog: 'open', answer: { value: null } },
    { name: 'Bỏ chia sẻ', selector: '#vm-cards button[data-action="unmount"]', dialog: 'ask', answer: { value: false } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page, shell } = await openList(st, [vm('a', { mounts: [mount('/srv/a', '/home/ubuntu/a')] })], {
        dialogs: { ask: { hold: true }, open: { hold: true } },
      });
      await page.dblclick(c.selector);
      await flush(page);
      const asked = await shell.calls('dialog', c.dialog);
      assert.equal(asked.length, 1, 'one question');
      await shell.release(asked[0].id, c.answer);
      await flush(page);
      await page.click(c.selector);
      await flush(page);
      assert.equal((await shell.calls('dialog', c.dialog)).length, 2, 'asked again after the answer');
    });
  }
});

test('share a folder: picker, question, pending row from the click, then the listed row', async (t) => {
  const { page, shell } = await openList(t, [vm('a', { mounts: [] })], {
    replies: { add_shared_folder: { hold: true } },
    dialogs: { open: { value: ['/srv/a very long folder name that goes on/and on/<proj>'] }, ask: { value: true } },
  });
  const folder = '/srv/a very long folder name that goes on/and on/<proj>';
  await clickCard(page, 'a', 'add');
  await flush(page);
  const [picker] = await shell.calls('dialog', 'open');
  assert.deepEqual(picker.args, { directory: true, multiple: false, title: 'Chọn folder để chia sẻ với sandbox' });
  const [ask] = (await shell.calls('dialog', 'ask')).map((c) => c.args);
  assert.equal(ask.text, 'Để chia sẻ folder, sandbox "a" sẽ được khởi động lại trong vài giây.\n\n'
    + 'Vui lòng lưu mọi thay đổi đang mở trong sandbox (file, terminal, phiên Kiro Remote) trước khi tiếp tục.\n\n'
    + `Tiếp tục chia sẻ "${folder}"?`);
  assert.deepEqual([ask.opts.title, ask.opts.kind], ['Chia sẻ folder mới', 'warning']);
  assert.deepEqual(await sent(shell, 'add_shared_folder'), [{ name: 'a', hostPath: folder, vmPath: null }]);
  let s = await cardState(page, 'a');
  assert.deepEqual(s.rows, [`${folder}Có thể mất 10–60 giây cho lần chia sẻ đầu tiên.Đang chia sẻ…`]);
  assert.deepEqual([s.rowClasses, s.add], [['mount-row is-pending'], 'Đang chia sẻ folder… | disabled']);

  await shell.script('list_vms', { value: [vm('a', { mounts: [mount(folder, '/home/ubuntu/<proj>')] })] });
  await page.evaluate(() => loadVms());
  s = await cardState(page, 'a');
  assert.deepEqual(s.rowClasses, ['mount-row is-pending', 'mount-row'], 'both until the command ends');
  await shell.release('add_shared_folder', { value: mount(folder, '/home/ubuntu/<proj>') });
  await flush(page);
  s = await cardState(page, 'a');
  assert.deepEqual([s.rowClasses, s.add], [['mount-row'], 'Chia sẻ folder mới | enabled']);
  assert.deepEqual(await toastTexts(page), ['info: Đang chia sẻ folder…', 'success: Đã chia sẻ folder']);
});

test('share a folder: no folder, declined, picker missing or failing, command failing', async (t) => {
  const cases = [
    { name: 'nothing chosen', open: { value: null }, toasts: [] },
    { name: 'declined', open: { value: '/srv/x' }, ask: { value: false }, toasts: [] },
    { name: 'picker fails', open: { error: 'not allowed' }, toasts: ['error: Không mở được hộp thoại'] },
    { name: 'command fails', open: { value: '/srv/x' }, ask: { value: true }, fail: 'Thư mục không tồn tại: /srv/x',
      toasts: ['info: Đang chia sẻ folder…', 'error: Thư mục không tồn tại: /srv/x'], sends: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page, shell } = await openList(st, [vm('a')], {
        replies: { add_shared_folder: c.fail ? { error: c.fail } : { value: null } },
        dialogs: { open: c.open, ask: c.ask || { value: true } },
      });
      await clickCard(page, 'a', 'add');
      await flush(page);
      assert.deepEqual(await toastTexts(page), c.toasts);
      assert.equal((await sent(shell, 'add_shared_folder')).length, c.sends || 0);
      assert.deepEqual((await cardState(page, 'a')).add, 'Chia sẻ folder mới | enabled');
    });
  }
  await t.test('no dialog facility', async (st) => {
    const { page } = await openList(st, [vm('a')]);
    await page.evaluate(() => {
      const api = window.__DORVEX_SHELL__;
      window.__DORVEX_SHELL__ = { invoke: api.invoke, listen: api.listen };
    });
    await clickCard(page, 'a', 'add');
    await flush(page);
    assert.deepEqual(await toastTexts(page), ['error: Không mở được hộp thoại']);
  });
});

test('unshare: the row dims from the click and its button goes until the command ends', async (t) => {
  const mounts = [mount('/srv/a', '/home/ubuntu/a'), mount('/srv/b', '/home/ubuntu/b')];
  const { page, shell } = await openList(t, [vm('a', { mounts })], {
    replies: { remove_shared_folder: { hold: true } }, dialogs: { ask: { value: true } },
  });
  await page.evaluate(() => document.querySelector('[data-vmpath="/home/ubuntu/b"]').click());
  await flush(page);
  let s = await cardState(page, 'a');
  assert.deepEqual(s.rowClasses, ['mount-row', 'mount-row is-busy']);
  assert.equal(s.rows[1], '/srv/b→ trong sandbox: ~/bĐang bỏ chia sẻ…');
  await page.evaluate(() => loadVms());
  assert.deepEqual((await cardState(page, 'a')).rowClasses, ['mount-row', 'mount-row is-busy'], 'survives a rebuild');
  await shell.script('list_vms', { value: [vm('a', { mounts: mounts.slice(0, 1) })] });
  await shell.release('remove_shared_folder', { value: null });
  await flush(page);
  s = await cardState(page, 'a');
  assert.deepEqual(s.rowClasses, ['mount-row']);
  assert.deepEqual(await toastTexts(page), ['info: Đã bỏ chia sẻ']);
});

test('a sandbox missing from one listing keeps its marks for when it comes back', async (t) => {
  const { page, shell } = await openList(t, [vm('a')], {
    replies: { add_shared_folder: { hold: true } }, dialogs: { open: { value: '/srv/p' }, ask: { value: true } },
  });
  await clickCard(page, 'a', 'add');
  await flush(page);
  await shell.script('list_vms', { value: [] });
  await page.evaluate(() => loadVms());
  assert.deepEqual(await cardNames(page), []);
  await shell.script('list_vms', { value: [vm('a')] });
  await page.evaluate(() => loadVms());
  assert.deepEqual((await cardState(page, 'a')).rowClasses, ['mount-row is-pending']);
});

test('list answers arriving out of order: each replaces the list when it arrives', async (t) => {
  const { page, shell } = await openList(t, [vm('a')]);
  await shell.script('list_vms', { hold: true });
  await page.evaluate(() => { loadVms(); loadVms(); });
  const [older, newer] = await shell.held('invoke', 'list_vms');
  await shell.release(newer.id, { value: [vm('a'), vm('b')] });
  await flush(page);
  assert.deepEqual(await cardNames(page), ['a', 'b']);
  await shell.release(older.id, { value: [vm('c')] });
  await flush(page);
  assert.deepEqual(await cardNames(page), ['c']);
});

test('the success card leads to the new card, flashes it and opens the picker without the question', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: { list_vms: { hold: true }, add_shared_folder: { value: null } },
    dialogs: { open: { hold: true } },
  });
  await page.evaluate(() => showSuccessCard('fresh'));
  await page.click('#btn-success-share');
  assert.equal(await shown(page, '#success-card'), false);
  assert.equal(await shown(page, '#tab-vms'), true);
  await page.clock.runFor(500);
  await shell.release('list_vms', { value: [vm('fresh')] });
  await flush(page);
  await page.clock.runFor(100);
  await flush(page);
  assert.deepEqual(await page.evaluate(() => findVmCard('fresh').classList.contains('vm-card-flash')), true);
  await page.clock.runFor(1799);
  assert.equal(await page.evaluate(() => findVmCard('fresh').classList.contains('vm-card-flash')), true);
  await page.clock.runFor(1);
  assert.equal(await page.evaluate(() => findVmCard('fresh').classList.contains('vm-card-flash')), false,
    'the flash ends 1.8 s later');
  const [picker] = await shell.held('dialog', 'open');
  await page.evaluate((id) => window.__fakeShellControl.release(id, { value: '/srv/new' }), picker.id);
  await flush(page);
  assert.deepEqual(await sent(shell, 'add_shared_folder'), [{ name: 'fresh', hostPath: '/srv/new', vmPath: null }]);
  assert.deepEqual(await shell.calls('dialog', 'ask'), [], 'no restart question for a new sandbox');
});

test('the success card\'s button opens the picker after about 3 s when the card never shows', async (t) => {
  const { page, shell } = await openPage(t, { dialogs: { open: { value: null } } });
  await page.evaluate(() => showSuccessCard('ghost'));
  await page.click('#btn-success-share');
  await page.clock.runFor(2800);
  assert.deepEqual(await shell.calls('dialog', 'open'), []);
  await page.clock.runFor(300);
  await flush(page);
  assert.equal((await shell.calls('dialog', 'open')).length, 1);
});
