'use strict';
// The page's bridge functions: invoke, listen and shellDialog against the
// shell's page global, which they must look up at every call.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment } = require('../lib/harness');

after(closeEnvironment);

// The shell is put in after the page has loaded and the page clock stays
// paused, so the page's own start-up (which waits for the shell on a timer)
// makes no call of its own: every recorded call is the test's.
async function openQuiet(t, options) {
  const ctx = await openPage(t, { ...options, bridge: 'absent' });
  await ctx.shell.attach();
  return ctx;
}

// Runs invoke in the page and reports how its promise settled.
const settle = (page, cmd, args) => page.evaluate(([c, a]) => invoke(c, a).then(
  (value) => ({ value }),
  (error) => ({ error, type: typeof error }),
), [cmd, args]);

test('invoke passes the command and its arguments and settles as the shell answers', async (t) => {
  const { page, shell } = await openQuiet(t, {
    replies: {
      list_vms: { value: [{ vm_name: 'a', last_ip: null }] },
      rename_vm: { error: 'Tên đã được dùng' },
    },
  });
  assert.deepEqual(await settle(page, 'list_vms'), { value: [{ vm_name: 'a', last_ip: null }] });
  assert.deepEqual(await settle(page, 'rename_vm', { name: 'a', newName: 'b' }),
    { error: 'Tên đã được dùng', type: 'string' });
  const calls = (await shell.calls('invoke')).map((c) => [c.name, c.args]);
  assert.deepEqual(calls, [['list_vms', {}], ['rename_vm', { name: 'a', newName: 'b' }]]);
});

test('invoke rejects with text however the shell fails', async (t) => {
  const { page } = await openPage(t);
  const cases = [
    ['rejects with an Error', 'socket closed'],
    ['throws at once', 'not ready'],
    ['has no invoke member', null],
    ['is missing', null],
  ];
  for (const [name, message] of cases) {
    const outcome = await page.evaluate(async (kind) => {
      const shells = {
        'rejects with an Error': { invoke: () => Promise.reject(new Error('socket closed')) },
        'throws at once': { invoke: () => { throw new Error('not ready'); } },
        'has no invoke member': {},
        'is missing': undefined,
      };
      window.__DORVEX_SHELL__ = shells[kind];
      try {
        return { value: await invoke('sync_now') };
      } catch (e) {
        return { error: e, type: typeof e };
      }
    }, name);
    assert.equal(outcome.type, 'string', `${name}: ${JSON.stringify(outcome)}`);
    assert.ok(outcome.error.length > 0, name);
    if (message) assert.equal(outcome.error, message, name);
  }
});

test('invoke, listen and shellDialog use the global as it is at each call', async (t) => {
  const { page, shell } = await openQuiet(t, { replies: { sync_now: { value: 1 } } });
  const result = await page.evaluate(async () => {
    const seen = [];
    const replacement = {
      invoke: async (cmd) => { seen.push(`invoke ${cmd}`); return 2; },
      listen: async (event) => { seen.push(`listen ${event}`); return () => {}; },
      dialog: { marker: 'second' },
    };
    const first = await invoke('sync_now');
    const original = window.__DORVEX_SHELL__;
    window.__DORVEX_SHELL__ = replacement;
    const second = await invoke('sync_now');
    await listen('vm-ip-changed', () => {});
    const dialog = shellDialog().marker;
    window.__DORVEX_SHELL__ = original;
    return { first, second, seen, dialog };
  });
  assert.deepEqual(result, {
    first: 1, second: 2, seen: ['invoke sync_now', 'listen vm-ip-changed'], dialog: 'second',
  });
  assert.deepEqual(await shell.invoked(), ['sync_now']);
});

test('calls are neither queued nor matched up out of order', async (t) => {
  const { page, shell } = await openQuiet(t, { replies: { sync_now: { hold: true } } });
  await page.evaluate(() => {
    window.__answers = [];
    ['first', 'second'].forEach((tag) => invoke('sync_now', { tag }).then(
      (v) => window.__answers.push(`${tag}: ${v}`),
      (e) => window.__answers.push(`${tag} failed: ${e}`),
    ));
  });
  const [first, second] = await shell.held('invoke', 'sync_now');
  assert.deepEqual([first.args, second.args], [{ tag: 'first' }, { tag: 'second' }]);
  await shell.release(second.id, { value: 'B' });
  assert.deepEqual(await page.evaluate(() => window.__answers), ['second: B']);
  await shell.release(first.id, { error: 'timeout' });
  assert.deepEqual(await page.evaluate(() => window.__answers), ['second: B', 'first failed: timeout']);
});

test('listen delivers events to the handler and can be undone', async (t) => {
  const { page, shell } = await openPage(t);
  await page.evaluate(async () => {
    window.__events = [];
    window.__unlisten = await listen('installer-progress', (e) => window.__events.push(e));
  });
  const payload = { stage: 'installing', percent: null, message: 'Đang bật OpenSSH Client…' };
  await shell.emit('installer-progress', payload);
  await shell.emit('vm-ip-changed', { vm_name: 'x' });
  await page.evaluate(() => window.__unlisten());
  await shell.emit('installer-progress', { stage: 'done', percent: 100, message: 'late' });
  assert.deepEqual(await page.evaluate(() => window.__events), [{ event: 'installer-progress', payload }]);
});

test('without a shell, listen and shellDialog fail softly', async (t) => {
  const { page } = await openPage(t, { bridge: 'absent' });
  const result = await page.evaluate(() => listen('vm-ip-changed', () => {}).then(
    () => 'subscribed',
    (e) => `refused: ${typeof e}`,
  ).then((listenOutcome) => ({ listenOutcome, dialog: shellDialog() })));
  assert.deepEqual(result, { listenOutcome: 'refused: string', dialog: null });
});
