'use strict';
// The prerequisite card: its summary and rows for each report, the details
// chevron, and its remedies (skip and undo, the OpenSSH client install with
// its progress events, the engine start).

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment, READY_REPORT } = require('../lib/harness');
const { flush, preflightState, toastTexts, logLines } = require('../lib/screens');
const { text, shown } = require('../lib/page-helpers');

after(closeEnvironment);

const report = (fields) => ({ value: { ...READY_REPORT, ...fields } });
const DOCKER_DOWN = { docker: null, docker_installed: true, runtime: 'docker' };
const NO_CLIENT = { ssh_keygen: false, ssh_client_installable: true };

test('each report gives its summary, rows, skip link and create gating', async (t) => {
  const cases = [
    {
      name: 'ready',
      report: {},
      summary: ['status-icon ok', '#i-check', 'Mọi thứ đã sẵn sàng'],
      rows: [['check-item ok', 'Podman 4.3.1', null], ['check-item ok', 'ssh-keygen sẵn sàng', null]],
      skip: false, create: false, details: false, engine: 'Podman',
    },
    {
      name: 'ready on Docker',
      report: { docker: 'Docker 27.3.1', runtime: 'docker' },
      summary: ['status-icon ok', '#i-check', 'Mọi thứ đã sẵn sàng'],
      rows: [['check-item ok', 'Docker 27.3.1', null], ['check-item ok', 'ssh-keygen sẵn sàng', null]],
      skip: false, create: false, details: false, engine: 'Docker',
    },
    {
      name: 'Docker Desktop installed, not answering',
      report: DOCKER_DOWN,
      summary: ['status-icon warn', '#i-warn', 'Docker Desktop chưa chạy. Hãy mở để tiếp tục.'],
      rows: [['check-item warn', 'Docker Desktop đã cài nhưng chưa chạy', 'button btn-mini btn-start-docker Mở Docker Desktop'],
        ['check-item ok', 'ssh-keygen sẵn sàng', null]],
      skip: true, create: true, details: true, engine: 'Docker Desktop',
    },
    {
      name: 'Docker Engine without Docker Desktop, not answering',
      report: { ...DOCKER_DOWN, docker_desktop: false },
      summary: ['status-icon warn', '#i-warn', 'Docker chưa chạy'],
      rows: [['check-item warn', 'Docker đã cài nhưng chưa chạy. Hãy khởi động dịch vụ Docker '
        + '(sudo systemctl start docker).', null], ['check-item ok', 'ssh-keygen sẵn sàng', null]],
      skip: true, create: true, details: true, engine: 'Docker',
    },
    // The refusal is said, and no program offered, with or without Docker Desktop.
    ...[false, true].map((desktop) => ({
      name: `Docker refusing this user${desktop ? ', Docker Desktop here' : ''}`,
      report: { ...DOCKER_DOWN, docker_desktop: desktop, engine_refused: true },
      summary: ['status-icon fail', '#i-x', 'Docker từ chối tài khoản này'],
      rows: [['check-item fail', 'Docker từ chối tài khoản này (không có quyền dùng socket của Docker). Hãy thêm '
        + 'tài khoản vào nhóm docker (sudo usermod -aG docker $USER), đăng xuất rồi đăng nhập lại.', null],
      ['check-item ok', 'ssh-keygen sẵn sàng', null]],
      skip: true, create: true, details: true, engine: desktop ? 'Docker Desktop' : 'Docker',
    })),
    {
      name: 'no engine, Podman chosen',
      report: { docker: null, docker_installed: false, runtime: 'podman' },
      summary: ['status-icon fail', '#i-x', 'Cần cài thêm phần mềm trước khi tiếp tục'],
      rows: [['check-item fail', 'Chưa có Podman', 'a btn-mini Tải Podman'], ['check-item ok', 'ssh-keygen sẵn sàng', null]],
      skip: true, create: true, details: true, engine: 'Podman',
    },
    {
      name: 'skipped, not answering',
      report: { docker: '', docker_installed: false, runtime_skipped: true, runtime: 'docker' },
      summary: ['status-icon ok', '#i-check', 'Mọi thứ đã sẵn sàng'],
      rows: [['check-item warn', 'Đã bỏ qua kiểm tra Docker Desktop', 'button btn-mini btn-undo-skip-runtime Hoàn tác'],
        ['check-item ok', 'ssh-keygen sẵn sàng', null]],
      skip: false, create: false, details: false, engine: 'Docker Desktop',
    },
    {
      name: 'skipped, installed but down, no ssh-keygen',
      report: { ...DOCKER_DOWN, runtime_skipped: true, ssh_keygen: false },
      summary: ['status-icon warn', '#i-warn', 'Docker Desktop chưa chạy. Hãy mở để tiếp tục.'],
      rows: [['check-item warn', 'Đã bỏ qua kiểm tra Docker Desktop', 'button btn-mini btn-undo-skip-runtime Hoàn tác'],
        ['check-item fail', 'Chưa có ssh-keygen', null]],
      skip: false, create: true, details: true, engine: 'Docker Desktop',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page } = await openPage(st, { replies: { preflight: report(c.report) } });
      const s = await preflightState(page);
      assert.deepEqual(s.summary, c.summary);
      assert.deepEqual(s.rows.map((r) => [r.classes, r.text,
        r.action && `${r.action.tag} ${r.action.classes} ${r.action.text}`]), c.rows);
      assert.equal(s.toggle.hidden, false, 'the chevron shows once the check answered');
      assert.deepEqual([s.skipShown, s.createDisabled, s.detailsShown, s.toggle.expanded],
        [c.skip, c.create, c.details, String(c.details)]);
      // The create card's hint names the engine of the report, not always Docker Desktop.
      assert.equal(await text(page, '.simple-summary-hint'),
        `Một cú nhấp là xong. Tài nguyên (CPU, RAM) dùng chung với ${c.engine} trên máy bạn.`);
    });
  }
});

test('the engine label and the error text are shown as text', async (t) => {
  const { page } = await openPage(t, { replies: { preflight: report({ docker: '<img src=x onerror=alert(1)>' }) } });
  assert.equal((await preflightState(page)).rows[0].text, '<img src=x onerror=alert(1)>');
  assert.equal(await page.locator('#preflight img').count(), 0);
});

test('the download link goes to the engine maker\'s page, outside the window', async (t) => {
  for (const [runtime, host] of [['podman', 'podman.io'], ['docker', 'www.docker.com']]) {
    const { page } = await openPage(t, { replies: { preflight: report({ docker: null, docker_installed: false, runtime }) } });
    const [{ action }] = (await preflightState(page)).rows;
    assert.equal(new URL(action.href).host, host);
    assert.equal(new URL(action.href).protocol, 'https:');
    assert.equal(action.target, '_blank');
  }
});

test('the details chevron opens and closes the rows; a ready answer keeps their visibility', async (t) => {
  const { page, shell } = await openPage(t);
  await page.addStyleTag({ content: '.preflight-chevron { transition: none !important; }' });
  assert.deepEqual((await preflightState(page)).toggle, { hidden: false, expanded: 'false' });
  await page.click('#btn-toggle-preflight');
  assert.deepEqual([(await preflightState(page)).detailsShown, (await preflightState(page)).toggle.expanded], [true, 'true']);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.preflight-chevron')).transform),
    'matrix(-1, 0, 0, -1, 0, 0)', 'the chevron points up while open');
  await page.evaluate(() => runPreflight());
  await flush(page);
  assert.equal((await preflightState(page)).detailsShown, true, 'still open after a ready answer');
  await page.click('#btn-toggle-preflight');
  assert.deepEqual([(await preflightState(page)).detailsShown, (await preflightState(page)).toggle.expanded], [false, 'false']);
  assert.equal((await shell.invoked()).filter((n) => n === 'preflight').length, 2);
});

test('a failed check shows its failure and leaves the create button and details as they were', async (t) => {
  const { page } = await openPage(t, {
    replies: { preflight: [report(DOCKER_DOWN), { error: 'docker <b>gone</b>' }] },
  });
  const before = await preflightState(page);
  await page.click('#btn-toggle-preflight'); // close the details the first answer opened
  await page.evaluate(() => runPreflight());
  await flush(page);
  const s = await preflightState(page);
  assert.deepEqual(s.summary, ['status-icon fail', '#i-x', 'Không thể kiểm tra hệ thống']);
  assert.deepEqual(s.rows.map((r) => [r.classes, r.text]), [['check-item fail', 'docker <b>gone</b>']]);
  assert.deepEqual([s.skipShown, s.createDisabled, s.detailsShown], [false, before.createDisabled, false]);
  assert.ok((await logLines(page)).includes('Lỗi kiểm tra hệ thống: docker <b>gone</b>'));
});

test('the skip link saves the skip and checks again; a failed save re-enables it', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: {
      preflight: [report(DOCKER_DOWN), report({ ...DOCKER_DOWN, runtime_skipped: true })],
      set_runtime_skip: [{ error: 'disk full' }, { hold: true }, { value: null }],
    },
  });
  await page.click('#btn-skip-runtime');
  await flush(page);
  assert.equal((await preflightState(page)).skipDisabled, false);
  assert.deepEqual(await toastTexts(page), ['error: Không thể cập nhật trạng thái']);
  assert.ok((await logLines(page)).includes('Lỗi cập nhật trạng thái bỏ qua kiểm tra runtime: disk full'));

  await page.click('#btn-skip-runtime');
  assert.equal((await preflightState(page)).skipDisabled, true, 'disabled while saving');
  await shell.release('set_runtime_skip', { value: null });
  await flush(page);
  const s = await preflightState(page);
  assert.deepEqual([s.skipShown, s.skipDisabled, s.createDisabled], [false, false, false]);
  assert.equal(s.rows[0].text, 'Đã bỏ qua kiểm tra Docker Desktop');
  const skips = (await shell.calls('invoke', 'set_runtime_skip')).map((c) => c.args);
  assert.deepEqual(skips, [{ skipped: true }, { skipped: true }]);

  await shell.script('preflight', report(DOCKER_DOWN));
  await page.click('.btn-undo-skip-runtime');
  await flush(page);
  assert.deepEqual((await shell.calls('invoke', 'set_runtime_skip')).pop().args, { skipped: false });
  assert.equal((await preflightState(page)).rows[0].text, 'Docker Desktop đã cài nhưng chưa chạy');
});

test('the engine start shows its progress, then checks again', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: { preflight: report(DOCKER_DOWN), start_docker_desktop: { hold: true } },
  });
  await page.click('.btn-start-docker');
  let s = await preflightState(page);
  assert.deepEqual([s.rows[0].action.text, s.rows[0].action.disabled], ['Đang mở…', true]);
  assert.equal(await text(page, '#progress-text'), 'Đang khởi động engine. Lần đầu có thể mất 30–60 giây…');
  await shell.script('preflight', report({ docker: 'Docker 27.1.1' }));
  await shell.release('start_docker_desktop', { value: 'Docker 27.1.1' });
  await flush(page);
  s = await preflightState(page);
  assert.deepEqual(s.rows[0].text, 'Docker 27.1.1');
  assert.equal(await shown(page, '#progress-card'), false);
  assert.deepEqual(await toastTexts(page), ['success: Engine đã sẵn sàng']);
  assert.ok((await logLines(page)).includes('✓ Engine đã sẵn sàng: Docker 27.1.1'));
});

test('a failed engine start shows the error and gives the button back', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: { preflight: report({ ...DOCKER_DOWN, runtime: 'podman' }), start_docker_desktop: { error: 'machine <init> failed' } },
  });
  await page.click('.btn-start-docker');
  await flush(page);
  const s = await preflightState(page);
  assert.deepEqual([s.rows[0].action.text, s.rows[0].action.disabled], ['Mở Podman', false]);
  assert.equal(await text(page, '#progress-text'), 'machine <init> failed');
  assert.equal(await shown(page, '#progress-card'), true);
  assert.deepEqual(await toastTexts(page), ['error: Không mở được engine']);
  assert.ok((await logLines(page)).includes('Không mở được engine: machine <init> failed'));
  assert.equal((await shell.invoked()).filter((n) => n === 'preflight').length, 1, 'no new check');
});

test('the OpenSSH client install follows the progress events and checks again', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: { preflight: report(NO_CLIENT), install_ssh_keygen_now: { hold: true } },
  });
  const [, row] = (await preflightState(page)).rows;
  assert.deepEqual([row.action.text, row.action.dataTarget], ['Bật ngay', 'ssh']);

  await page.click('.btn-install-action');
  assert.equal(await text(page, '#progress-text'), 'Đang cài OpenSSH Client…');
  assert.equal(await page.evaluate(() => document.querySelector('.btn-install-action').textContent), 'Đang cài…');
  await shell.emit('installer-progress', { stage: 'installing', percent: null, message: 'Đang bật OpenSSH Client…' });
  assert.equal(await text(page, '#progress-text'), 'Đang bật OpenSSH Client…');
  await shell.emit('installer-progress', null);
  await shell.emit('installer-progress', { stage: 'done', percent: 100, message: 'Đã bật OpenSSH Client' });
  assert.equal(await text(page, '#progress-text'), 'Đã bật OpenSSH Client');
  assert.ok((await logLines(page)).includes('Đã bật OpenSSH Client'));

  await shell.script('preflight', report({}));
  await shell.release('install_ssh_keygen_now', { value: null });
  await flush(page);
  assert.equal(await shown(page, '#progress-card'), false);
  assert.deepEqual(await toastTexts(page), ['success: Đã cài OpenSSH Client']);
  assert.equal((await preflightState(page)).rows[1].text, 'ssh-keygen sẵn sàng');
});

test('a failed OpenSSH client install offers "Cài ngay" until the next check', async (t) => {
  const { page } = await openPage(t, {
    replies: { preflight: report(NO_CLIENT), install_ssh_keygen_now: { error: 'Cần quyền quản trị' } },
  });
  await page.click('.btn-install-action');
  await flush(page);
  const button = await page.evaluate(() => {
    const b = document.querySelector('.btn-install-action');
    return [b.textContent, b.disabled];
  });
  assert.deepEqual(button, ['Cài ngay', false]);
  assert.equal(await text(page, '#progress-text'), 'Cài OpenSSH Client thất bại. Vui lòng thử lại.');
  assert.deepEqual(await toastTexts(page), ['error: Cài OpenSSH Client thất bại']);
  assert.ok((await logLines(page)).includes('Lỗi khi cài OpenSSH Client: Cần quyền quản trị'));
});

test('the install button shows where the native side says it can install the client, whatever the web view', async (t) => {
  const cases = [
    { name: 'installable, a Linux web view', fields: { ssh_client_installable: true }, agent: 'X11; Linux x86_64', button: true },
    { name: 'installable, a Windows web view', fields: { ssh_client_installable: true }, agent: 'Windows NT 10.0', button: true },
    { name: 'not installable, a Windows web view', fields: { ssh_client_installable: false }, agent: 'Windows NT 10.0', button: false },
    { name: 'no such fact in the report', fields: {}, agent: 'Windows NT 10.0', button: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page } = await openPage(st, { replies: { preflight: report({ ssh_keygen: false, ...c.fields }) } });
      await page.evaluate((agent) => Object.defineProperty(navigator, 'userAgent', { value: `Mozilla/5.0 (${agent})` }),
        c.agent);
      await page.evaluate(() => runPreflight());
      await flush(page);
      const [, row] = (await preflightState(page)).rows;
      assert.deepEqual([row.classes, row.text], ['check-item fail', 'Chưa có ssh-keygen']);
      assert.deepEqual(row.action && [row.action.text, row.action.dataTarget], c.button ? ['Bật ngay', 'ssh'] : null);
    });
  }
});

test('a remedy in flight stays busy through the checks that answer meanwhile, and is sent once', async (t) => {
  const cases = [
    { name: 'engine start', report: DOCKER_DOWN, command: 'start_docker_desktop', button: '.btn-start-docker',
      start: 'startDockerDesktop', busy: 'Đang mở…', back: 'Mở Docker Desktop' },
    { name: 'OpenSSH client install', report: NO_CLIENT, command: 'install_ssh_keygen_now', button: '.btn-install-action',
      start: 'runInstaller', busy: 'Đang cài…', back: 'Cài ngay' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const { page, shell } = await openPage(st, { replies: { preflight: report(c.report), [c.command]: { hold: true } } });
      const button = () => page.evaluate((sel) => {
        const b = document.querySelector(sel);
        return [b.textContent, b.disabled];
      }, c.button);
      await page.click(c.button);
      // A skip and its undo, or any other check, draw the rows again.
      await page.evaluate(() => runPreflight());
      await flush(page);
      assert.deepEqual(await button(), [c.busy, true], 'the new row shows the remedy busy');
      // A click on the drawn button, and a direct repeat of the remedy.
      await page.evaluate(([sel, fn]) => {
        const b = document.querySelector(sel);
        b.click();
        window[fn](b);
      }, [c.button, c.start]);
      await flush(page);
      assert.equal((await shell.calls('invoke', c.command)).length, 1, 'one send');
      await shell.release(c.command, { error: 'refused' });
      await flush(page);
      assert.deepEqual(await button(), [c.back, false], 'given back after the failure');
    });
  }
});

test('each answered check loads the size badges; a failed one leaves them', async (t) => {
  const { page, shell } = await openPage(t, {
    replies: {
      preflight: [report({}), { error: 'gone' }], sandbox_sizes: { value: { image_size: '2GB', containers: {} } },
      sync_now: { hold: true }, // the other start-up caller of the sizes
    },
  });
  const sizes = async () => (await shell.calls('invoke', 'sandbox_sizes')).length;
  assert.equal(await sizes(), 1, 'after the start-up check');
  assert.equal(await text(page, '#spec-image-size'), '2GB');
  await page.evaluate(() => runPreflight());
  await flush(page);
  assert.equal(await sizes(), 1, 'not after a failed check');
});

test('several checks in flight: the last answer to arrive decides', async (t) => {
  const { page, shell } = await openPage(t, { replies: { preflight: { hold: true } } });
  await page.evaluate(() => { runPreflight(); });
  const [first, second] = await shell.held('invoke', 'preflight');
  await shell.release(second.id, report({}));
  await shell.release(first.id, report(DOCKER_DOWN));
  await flush(page);
  assert.equal((await preflightState(page)).summary[2], 'Docker Desktop chưa chạy. Hãy mở để tiếp tục.');
});
