'use strict';
// Feedback instruments: toasts and their timers, the progress card, the
// technical log and its button, and native confirmations with their fallback.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment } = require('../lib/harness');
const { shown, text } = require('../lib/page-helpers');

after(closeEnvironment);

const toasts = (page) => page.evaluate(() => Array.from(
  document.querySelectorAll('#toasts > .toast'),
  (el) => ({ text: el.textContent, classes: el.className, children: el.children.length }),
));

test('toasts show after a frame, fade at 4.5 s and go 250 ms later, each on its own timers', async (t) => {
  const { page } = await openPage(t);
  await page.evaluate(() => { toast('Đã chia sẻ folder'); toast('Đã chia sẻ folder'); });
  assert.deepEqual((await toasts(page)).map((x) => x.classes), ['toast toast-info', 'toast toast-info']);
  await page.clock.runFor(20);
  assert.deepEqual((await toasts(page)).map((x) => x.classes),
    ['toast toast-info show', 'toast toast-info show'], 'both shown, same message or not');

  await page.clock.runFor(2000);
  await page.evaluate(() => toast('<b>Đã tắt sandbox</b>', 'success'));
  await page.clock.runFor(2480); // 4500 ms after the first two
  const fading = await toasts(page);
  assert.deepEqual(fading.map((x) => x.classes), ['toast toast-info', 'toast toast-info', 'toast toast-success show']);
  assert.deepEqual(fading[2], {
    text: '<b>Đã tắt sandbox</b>', classes: 'toast toast-success show', children: 0,
  }, 'the message is plain text');

  await page.clock.runFor(249);
  assert.equal((await toasts(page)).length, 3, 'still fading');
  await page.clock.runFor(1);
  assert.deepEqual((await toasts(page)).map((x) => x.text), ['<b>Đã tắt sandbox</b>']);
  await page.clock.runFor(2500);
  assert.deepEqual(await toasts(page), []);

  // An error stays until closed; its text is plain too, beside its close button.
  await page.evaluate(() => toast('<b>Tạo sandbox thất bại</b>', 'error'));
  await page.clock.runFor(10000);
  assert.deepEqual(await toasts(page), [{
    text: '<b>Tạo sandbox thất bại</b>', classes: 'toast toast-error show', children: 1,
  }]);
  await page.click('.toast-close');
  await page.clock.runFor(250);
  assert.deepEqual(await toasts(page), []);
});

test('each toast kind gets its own colour', async (t) => {
  const { page } = await openPage(t);
  const colours = await page.evaluate(() => {
    toast('a');
    ['info', 'success', 'warning', 'error'].forEach((kind) => toast(kind, kind));
    return Array.from(document.querySelectorAll('.toast'), (el) => [el.className, getComputedStyle(el).backgroundColor]);
  });
  assert.deepEqual(colours, [
    ['toast toast-info', 'rgb(31, 41, 55)'],
    ['toast toast-info', 'rgb(31, 41, 55)'],
    ['toast toast-success', 'rgb(22, 101, 52)'],
    ['toast toast-warning', 'rgb(180, 83, 9)'],
    ['toast toast-error', 'rgb(153, 27, 27)'],
  ]);
});

test('the toast stack grows upward from the bottom right and lets clicks through', async (t) => {
  const { page } = await openPage(t);
  // Final positions only: the slide-in transition runs on the real clock.
  await page.addStyleTag({ content: '.toast { transition: none !important; }' });
  await page.evaluate(() => { toast('older'); toast('newer'); });
  await page.clock.runFor(20);
  const layout = await page.evaluate(() => {
    const [older, newer] = Array.from(document.querySelectorAll('.toast'), (el) => el.getBoundingClientRect());
    const stack = document.getElementById('toasts');
    const inGap = document.elementFromPoint(older.left + 20, (older.bottom + newer.top) / 2);
    return {
      newerBelow: newer.top >= older.bottom,
      gapToBottom: Math.round(innerHeight - newer.bottom),
      gapToRight: Math.round(innerWidth - newer.right),
      gapReachesPage: !stack.contains(inGap),
      toastTakesClicks: stack.contains(document.elementFromPoint(older.left + 20, older.top + 10)),
    };
  });
  assert.deepEqual(layout, {
    newerBelow: true, gapToBottom: 20, gapToRight: 20, gapReachesPage: true, toastTakesClicks: true,
  });
});

test('the progress card shows the last line and hides without forgetting it', async (t) => {
  const { page } = await openPage(t);
  assert.equal(await shown(page, '#progress-card'), false);
  await page.evaluate(() => { setProgress('Đang cài OpenSSH Client…'); setProgress('Đang bật OpenSSH Client…'); });
  assert.equal(await shown(page, '#progress-card'), true);
  assert.equal(await text(page, '#progress-text'), 'Đang bật OpenSSH Client…');
  await page.evaluate(() => { log('một dòng'); clearProgress(); });
  assert.equal(await shown(page, '#progress-card'), false);
  assert.equal(await text(page, '#progress-text'), 'Đang bật OpenSSH Client…');
  assert.equal(await text(page, '#log'), 'một dòng');
  await page.evaluate(() => setProgress('Đang tải bản cập nhật…'));
  assert.equal(await text(page, '#progress-text'), 'Đang tải bản cập nhật…');
});

test('the progress card is brought into view, whole also once its log opens', async (t) => {
  const { page } = await openPage(t, { replies: {
    preflight: { value: { docker: null, docker_installed: true, runtime: 'podman', ssh_keygen: true, runtime_skipped: false } },
    start_docker_desktop: { hold: true },
  } });
  // An engine that does not answer opens the details: the card starts below the window's edge.
  const inView = () => page.evaluate(() => {
    const r = document.getElementById('progress-card').getBoundingClientRect();
    const top = document.querySelector('.app-header').getBoundingClientRect().bottom;
    return [r.top >= top, r.bottom <= innerHeight];
  });
  await page.click('.btn-start-docker');
  assert.deepEqual(await inView(), [true, true]);
  await page.evaluate(() => { for (let i = 0; i < 20; i++) log(`dòng ${i}`); });
  await page.click('#btn-toggle-log');
  assert.deepEqual(await inView(), [true, true]);
});

test('the technical log keeps every line, and its button shows and hides it', async (t) => {
  const { page } = await openPage(t);
  await page.evaluate(() => {
    setProgress('x');
    log('Bắt đầu tạo sandbox...');
    log('<script>alert(1)</script>');
  });
  assert.equal(await shown(page, '#log'), false);
  assert.equal(await text(page, '#btn-toggle-log'), 'Xem nhật ký kỹ thuật');

  await page.click('#btn-toggle-log');
  assert.equal(await shown(page, '#log'), true);
  assert.equal(await text(page, '#btn-toggle-log'), 'Ẩn nhật ký kỹ thuật');
  assert.equal(await text(page, '#log'), 'Bắt đầu tạo sandbox...\n<script>alert(1)</script>');
  assert.equal(await page.locator('#log *').count(), 0, 'lines are plain text');

  await page.click('#btn-toggle-log');
  assert.equal(await shown(page, '#log'), false);
  assert.equal(await text(page, '#btn-toggle-log'), 'Xem nhật ký kỹ thuật');

  await page.evaluate(() => { for (let i = 0; i < 40; i++) log(`dòng ${i}`); });
  await page.click('#btn-toggle-log');
  const view = await page.evaluate(() => {
    const el = document.getElementById('log');
    return { lines: el.textContent.split('\n').length, atEnd: el.scrollTop + el.clientHeight >= el.scrollHeight - 1 };
  });
  assert.deepEqual(view, { lines: 42, atEnd: true });
});

test('confirmDialog asks the shell with the fixed labels and answers its choice', async (t) => {
  const cases = [
    { name: 'OK', opts: undefined, answer: { value: true }, want: true,
      sent: { title: 'Xác nhận', kind: 'info', okLabel: 'Đồng ý', cancelLabel: 'Huỷ' } },
    { name: 'Cancel', opts: { title: 'Xóa sandbox', kind: 'warning' }, answer: { value: false }, want: false,
      sent: { title: 'Xóa sandbox', kind: 'warning', okLabel: 'Đồng ý', cancelLabel: 'Huỷ' } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page, shell, webDialogs } = await openPage(st, { dialogs: { ask: c.answer } });
      const got = await page.evaluate(([o]) => confirmDialog('Xóa sandbox “a”?', o), [c.opts]);
      assert.equal(got, c.want);
      assert.deepEqual((await shell.calls('dialog')).map((d) => [d.name, d.args]),
        [['ask', { text: 'Xóa sandbox “a”?', opts: c.sent }]]);
      assert.deepEqual(webDialogs, []);
    });
  }
});

test('confirmDialog falls back to the web view\'s own box', async (t) => {
  const cases = [
    { name: 'no shell, accepted', bridge: 'absent', webConfirm: true, want: true },
    { name: 'no shell, declined', bridge: 'absent', webConfirm: false, want: false },
    { name: 'question rejected', dialogs: { ask: { error: 'Command plugin:dialog|message not allowed by ACL' } }, webConfirm: true, want: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page, webDialogs } = await openPage(st, c);
      const got = await page.evaluate(() => confirmDialog('Bỏ chia sẻ "/home/ubuntu/x" khỏi sandbox?', { title: 'Bỏ chia sẻ folder' }));
      assert.equal(got, c.want);
      assert.deepEqual(webDialogs, [{ type: 'confirm', message: 'Bỏ chia sẻ "/home/ubuntu/x" khỏi sandbox?' }]);
    });
  }
});

test('a confirmation stays open until the user answers', async (t) => {
  const { page, shell } = await openPage(t, { dialogs: { ask: { hold: true } } });
  await page.evaluate(() => {
    window.__answer = 'none yet';
    confirmDialog('Tải về và cài đặt ngay?').then((a) => { window.__answer = a; });
  });
  await page.clock.runFor(60000);
  assert.equal(await page.evaluate(() => window.__answer), 'none yet');
  const [held] = await shell.held('dialog', 'ask');
  await page.evaluate((id) => window.__fakeShellControl.release(id, { value: true }), held.id);
  assert.equal(await page.evaluate(() => window.__answer), true);
});
