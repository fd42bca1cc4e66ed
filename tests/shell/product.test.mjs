// The program itself, with the page embedded from src/: its window, its
// bridge, its policy and its exit.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, BINARY_DIR, ORIGIN, RunningApp, SOURCE_DIR, TITLE, closeWindow, tempHome, until } from './lib/app.mjs';
import { BUTTON_FONTS, OVERFLOWS } from './lib/look.mjs';

if (!existsSync(join(SOURCE_DIR, 'src/index.html'))) {
  console.log('# skipped: the page (src/index.html) is not in this tree yet');
  process.exit(77);
}

const CSP = readFileSync(join(SOURCE_DIR, 'app/config/csp.txt'), 'utf8').trim();

describe('the program with its page', () => {
  let home, app, page;

  before(async () => {
    home = tempHome();
    app = await RunningApp.start(APP, { home });
    page = await app.page();
  });

  after(() => {
    page?.close();
    app?.kill();
    home?.remove();
  });

  it('answers app_version "0.1.38" through the bridge, and the page shows it', async () => {
    assert.equal(await page.evaluate('__DORVEX_SHELL__.invoke("app_version")'), '0.1.38');
    await until('the version pill', () => page.evaluate(
      `document.getElementById('app-version') && document.getElementById('app-version').textContent === 'v0.1.38'`));
  });

  it('serves the packaged page on its own host, not in development mode', async () => {
    assert.equal(await page.evaluate('location.href'), `${ORIGIN}/index.html`);
    assert.equal(await page.evaluate(`typeof IS_DEV === 'undefined' ? 'no IS_DEV' : IS_DEV`), false);
    assert.equal(await page.evaluate('document.characterSet'), 'UTF-8');
  });

  it('holds the page to the policy: its own script runs, injected inline script does not', async () => {
    const meta = await page.evaluate(`(() => { const m = document.head.firstElementChild;
      return [m.tagName, m.httpEquiv, m.content]; })()`);
    assert.deepEqual(meta, ['META', 'Content-Security-Policy', CSP]);
    assert.equal(await page.evaluate(`typeof escapeHtml`), 'function');  // defined by app.js
    assert.equal(await page.evaluate(`(() => { const s = document.createElement('script');
      s.textContent = 'window.__injected = 1'; document.head.appendChild(s); return window.__injected; })()`), undefined);
  });

  it('refuses an unknown command and the facility commands the rules close', async () => {
    const cases = [
      ['List_vms', {}, 'command List_vms not found'],
      ['plugin:dialog|save', {}, 'Command plugin:dialog|save not allowed by ACL'],
      ['plugin:window|set_title', { title: 'x' }, 'Command plugin:window|set_title not allowed by ACL'],
      ['plugin:shell|execute', { program: 'cmd', args: [] }, 'program not allowed on the configured shell scope: cmd'],
    ];
    for (const [cmd, args, text] of cases) {
      const r = await page.settle(`__DORVEX_SHELL__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
      assert.deepEqual(r, { ok: false, value: text }, cmd);
    }
    assert.equal(await page.evaluate('__DORVEX_SHELL__.invoke("plugin:window|title")'), TITLE);
  });

  it('opens one window of 720 x 620, centred, titled with the product name', async () => {
    const [w, h, x, y, sw, sh] = await page.evaluate('[innerWidth, innerHeight, screenX, screenY, screen.width, screen.height]');
    assert.deepEqual([w, h, x, y], [720, 620, (sw - 720) / 2, (sh - 620) / 2]);
    const targets = await (await fetch(`http://127.0.0.1:${app.port}/json`)).json();
    assert.equal(targets.filter((t) => t.type === 'page').length, 1);
    writeFileSync(join(BINARY_DIR, 'tests/shell/product.png'), await page.screenshot());
  });

  it('draws its buttons in the page\'s font and keeps long texts inside their boxes', async () => {
    await until('the prerequisite answer', () => page.evaluate(`!document.getElementById('btn-toggle-preflight').hidden`));
    assert.deepEqual(await page.evaluate(BUTTON_FONTS), []);
    // What an engine or the file system may answer: IDs, paths and names without a place to break.
    const id = 'f3a9c1e07b5d'.repeat(6).slice(0, 64);
    const name = 'sandbox'.repeat(9); // 63 characters, the longest a name may be
    await page.evaluate(`(() => {
      renderPreflightFailure('cannot read /home/user/.local/share/${'x'.repeat(90)}/state.json');
      setProgress('Error response from daemon: No such container: ${id}');
      showSuccessCard('${name}');
      toast('docker start failed: Error response from daemon: container ${id} is not running', 'error');
    })()`);
    await until('the toast', () => page.evaluate(`!!document.querySelector('.toast.show')`));
    assert.deepEqual(await page.evaluate(OVERFLOWS), []);
    writeFileSync(join(BINARY_DIR, 'tests/shell/product-long-text.png'), await page.screenshot());
    // A card beside the list, which every list answer replaces.
    await page.evaluate(`(() => {
      switchToTab('vms');
      const list = document.createElement('div');
      list.className = 'vm-cards';
      list.appendChild(renderVmCard({ vm_name: '${name}', last_ip: '127.0.0.1', mounts: [] }));
      document.getElementById('vm-cards').after(list);
    })()`);
    assert.deepEqual(await page.evaluate(BUTTON_FONTS), []);
    assert.deepEqual(await page.evaluate(OVERFLOWS), []);
    writeFileSync(join(BINARY_DIR, 'tests/shell/product-long-name.png'), await page.screenshot());
  });

  it('ends with status 0 when its window is closed', async () => {
    await closeWindow();
    assert.deepEqual(await app.waitExit(), { code: 0, signal: null }, app.stderr);
  });
});
