// Start-up and exit of the window: failures before the window end with
// status 101; the web view's storage lasts from one run to the next.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { APP, RunningApp, TESTAPP, closeWindow, tempHome } from './lib/app.mjs';

describe('start-up', () => {
  it('ends with 101 before any window when the context cannot be built', async () => {
    const home = tempHome();
    try {
      const app = await RunningApp.start(TESTAPP, { home, args: ['--broken-context'] });
      assert.deepEqual(await app.waitExit(), { code: 101, signal: null });
      assert.match(app.stderr, /the application context failed during its creation: invalid semantic version: "0\.1"/);
      assert.doesNotMatch(app.stderr, /DevTools listening/);  // the web engine never started
    } finally {
      home.remove();
    }
  });

  it('ends with 101 when the window system cannot be reached', async () => {
    const home = tempHome();
    try {
      const app = await RunningApp.start(APP, { home, env: { DISPLAY: ':99999', QT_QPA_PLATFORM: 'xcb' } });
      assert.deepEqual(await app.waitExit(), { code: 101, signal: null });
      assert.match(app.stderr, /error while running the application/);
    } finally {
      home.remove();
    }
  });

  it('keeps the page\'s local storage (the debug switch) across a restart', async () => {
    const home = tempHome();
    try {
      let app = await RunningApp.start(TESTAPP, { home });
      let page = await app.page();
      await page.evaluate(`localStorage.setItem('debug', '1'); true`);
      page.close();
      await closeWindow();
      assert.equal((await app.waitExit()).code, 0);

      app = await RunningApp.start(TESTAPP, { home });
      page = await app.page();
      assert.equal(await page.evaluate(`localStorage.getItem('debug')`), '1');
      page.close();
      await closeWindow();
      assert.equal((await app.waitExit()).code, 0);
    } finally {
      home.remove();
    }
  });

  it('opens a second, independent window when started again', async () => {
    const home = tempHome();
    const apps = [];
    try {
      for (let i = 0; i < 2; i++) apps.push(await RunningApp.start(TESTAPP, { home }));
      for (const app of apps) {
        const page = await app.page();
        assert.equal(await page.evaluate('__DORVEX_SHELL__.invoke("app_version")'), '0.1.38');
        page.close();
      }
    } finally {
      for (const app of apps) app.kill();
      home.remove();
    }
  });
});
