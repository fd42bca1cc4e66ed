'use strict';
// The window's own page API script without the window's channel: calls wait
// for the channel, and once it has given up every call is refused with a
// text, also the calls made after that.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeEnvironment } = require('../lib/harness');
const { flush, preflightState } = require('../lib/screens');

after(closeEnvironment);

const NO_CHANNEL = 'the channel to the program is not available';

test('no call is left unanswered when the channel never comes', async (t) => {
  const { page } = await openPage(t, { pageApi: true });
  await page.evaluate(() => {
    window.__outcomes = [];
    invoke('list_vms').catch((e) => window.__outcomes.push(`early: ${e}`));
  });
  await page.clock.runFor(1000);
  assert.deepEqual(await page.evaluate(() => window.__outcomes), [], 'still waiting for the channel');
  await page.clock.runFor(1500);
  await flush(page);
  assert.deepEqual(await page.evaluate(() => window.__outcomes), [`early: ${NO_CHANNEL}`]);
  const late = await page.evaluate(() => Promise.race([
    invoke('sync_now').then(() => 'answered', (e) => `refused: ${e}`),
    new Promise((resolve) => { Promise.resolve().then(() => Promise.resolve()).then(() => resolve('pending')); }),
  ]));
  assert.equal(late, `refused: ${NO_CHANNEL}`);
  const s = await preflightState(page);
  assert.equal(s.summary[2], 'Không thể kiểm tra hệ thống', 'the start-up calls were refused too');
});
