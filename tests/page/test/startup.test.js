'use strict';
// Start-up: the wait for the shell's page API, the version pill, the main
// screen, and the development-mode flag.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment, STARTUP_CALLS } = require('../lib/harness');
const { shown, text } = require('../lib/page-helpers');

after(closeEnvironment);

const started = (page) => page.evaluate(() => document.getElementById('app-screen').classList.contains('active'));

test('with the shell present, start-up runs at once and shows the version', async (t) => {
  const { page, shell, consoleDebug } = await openPage(t);
  assert.equal(await started(page), true);
  assert.equal(await shown(page, '#tab-setup'), true);
  assert.equal(await text(page, '#app-version'), 'v0.1.38');
  const calls = await shell.calls('invoke');
  assert.deepEqual({ ...calls[0], id: undefined }, {
    id: undefined, kind: 'invoke', name: 'app_version', args: {}, state: 'resolved',
  });
  assert.deepEqual((await shell.calls('listen')).map((c) => c.name), ['installer-progress', 'vm-ip-changed'],
    'both events are subscribed while the script loads, before any call');
  assert.ok((await shell.calls('listen')).every((l) => l.id < calls[0].id));
  assert.deepEqual(calls.slice(0, STARTUP_CALLS.length).map((c) => c.name), STARTUP_CALLS);
  assert.deepEqual(consoleDebug().filter((l) => l.startsWith('[boot] ')), [
    '[boot] shell API wait ended: true',
    '[boot] start-up begins; shell API present: yes',
    '[boot] version: 0.1.38',
  ]);
});

test('a shell that arrives 1 s late is picked up at the next check', async (t) => {
  const { page, shell, consoleDebug } = await openPage(t, { bridge: 'late', lateMs: 1000 });
  await page.clock.runFor(999);
  assert.equal(await started(page), false);
  await page.clock.runFor(51);
  assert.equal(await started(page), true);
  assert.deepEqual((await shell.invoked()).slice(0, STARTUP_CALLS.length), STARTUP_CALLS);
  assert.equal(await text(page, '#app-version'), 'v0.1.38');
  assert.ok(consoleDebug().includes('[boot] shell API wait ended: true'));
});

test('without a shell, start-up goes on after 3 s with an empty version pill', async (t) => {
  const { page, consoleDebug } = await openPage(t, { bridge: 'absent' });
  await page.clock.runFor(3000);
  assert.equal(await started(page), false, 'still waiting at exactly 3000 ms');
  await page.clock.runFor(50);
  assert.equal(await started(page), true);
  assert.equal(await text(page, '#app-version'), '');
  assert.equal(await shown(page, '#app-version'), false, 'an empty pill takes no room');
  const boot = consoleDebug().filter((l) => l.startsWith('[boot] '));
  assert.equal(boot[0], '[boot] shell API wait ended: false');
  assert.equal(boot[1], '[boot] start-up begins; shell API present: no');
  assert.match(boot[2], /^\[boot\] version step failed: \S/);
});

test('version answers and what the pill shows', async (t) => {
  const cases = [
    { reply: { value: '0.1.38' }, pill: 'v0.1.38', line: '[boot] version: 0.1.38' },
    { reply: { value: '' }, pill: '', line: '[boot] version: empty response from app_version' },
    { reply: { value: null }, pill: '', line: '[boot] version: empty response from app_version' },
    { reply: { error: 'dispatcher gone' }, pill: '', line: '[boot] version step failed: dispatcher gone' },
    { reply: { value: '<b>1</b>' }, pill: 'v<b>1</b>', line: '[boot] version: <b>1</b>' },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.reply), async (st) => {
      const { page, consoleDebug } = await openPage(st, { replies: { app_version: c.reply } });
      assert.equal(await started(page), true, 'the main screen shows whatever the answer');
      assert.equal(await text(page, '#app-version'), c.pill);
      assert.equal(await page.locator('#app-version *').count(), 0, 'the version is plain text');
      assert.ok(consoleDebug().includes(c.line), `debug lines: ${consoleDebug().join(' | ')}`);
    });
  }
});

test('the main screen waits for the version answer, which may come late', async (t) => {
  const { page, shell } = await openPage(t, { replies: { app_version: { hold: true } } });
  await page.clock.runFor(10000);
  assert.equal(await started(page), false);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(249, 250, 251)');
  await shell.release('app_version', { value: '0.1.38' });
  assert.equal(await started(page), true);
  assert.equal(await text(page, '#app-version'), 'v0.1.38');
});

test('start-up runs once per load, and again after a reload', async (t) => {
  const { page, shell, reload } = await openPage(t);
  const once = (names) => ['app_version', 'preflight'].map((n) => names.filter((x) => x === n).length);
  await page.clock.runFor(60000);
  assert.deepEqual(once(await shell.invoked()), [1, 1]);
  await reload();
  const fresh = await shell.invoked();
  assert.deepEqual(fresh.slice(0, STARTUP_CALLS.length), STARTUP_CALLS, 'a fresh page and a fresh shell');
  assert.deepEqual(once(fresh), [1, 1]);
  assert.equal(await started(page), true);
});

test('development mode is plain HTTP on a host other than the shell\'s', async (t) => {
  for (const [host, dev] of [['app', false], ['dev', true]]) {
    await t.test(host, async (st) => {
      const { page } = await openPage(st, { host });
      assert.equal(await page.evaluate(() => IS_DEV), dev);
    });
  }
});
