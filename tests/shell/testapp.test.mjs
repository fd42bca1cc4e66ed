// The window with its test page (tests/shell/page) and two test commands:
// the bridge, the page API, admission, the policy, links and dialogs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { BINARY_DIR, ORIGIN, RunningApp, SOURCE_DIR, TESTAPP, TITLE, closeWindow, tempHome, until, xwin } from './lib/app.mjs';
import { fakeOpener } from './lib/fake_opener.mjs';

const CSP = readFileSync(join(SOURCE_DIR, 'app/config/csp.txt'), 'utf8').trim();

describe('window with the test page', () => {
  let home, opener, app, page;

  before(async () => {
    home = tempHome();
    opener = fakeOpener(home.dir);
    app = await RunningApp.start(TESTAPP, { home, env: opener.env });
    page = await app.page();
  });

  after(async () => {
    page?.close();
    app?.kill();
    home?.remove();
  });

  it('has the page API before the page script runs and answers calls made before the channel was up', async () => {
    assert.equal(await page.evaluate('window.__apiAtLoad'), true);
    assert.deepEqual(await page.evaluate('window.__earlyVersion'), { ok: true, value: '0.1.38' });
    assert.equal(await page.evaluate('__DORVEX_SHELL__.invoke("app_version")'), '0.1.38');
  });

  it('serves the page on its own origin under the policy: the inline script is blocked, app.js runs', async () => {
    assert.equal(await page.evaluate('location.origin + location.pathname'), `${ORIGIN}/index.html`);
    assert.equal(await page.evaluate('window.__appRan'), true);
    assert.equal(await page.evaluate('window.__inlineRan'), undefined);
    const meta = await page.evaluate(`(() => { const m = document.head.firstElementChild;
      return [m.tagName, m.httpEquiv, m.content]; })()`);
    assert.deepEqual(meta, ['META', 'Content-Security-Policy', CSP]);
    // Script added later is held to the same policy.
    assert.equal(await page.evaluate(`(() => { const s = document.createElement('script');
      s.textContent = 'window.__late = 1'; document.head.appendChild(s); return window.__late; })()`), undefined);
    assert.equal(await page.evaluate('document.characterSet'), 'UTF-8');
    assert.equal(await page.evaluate('document.title'), 'Trang thử của cửa sổ');
  });

  it('serves exactly the page files, and nothing else', async () => {
    const load = (src) => page.evaluate(`new Promise((r) => { const i = new Image();
      i.onload = () => r('loaded'); i.onerror = () => r('failed'); i.src = ${JSON.stringify(src)}; })`);
    assert.equal(await load('/logo.png'), 'loaded');
    for (const src of ['/nope.png', '/logo.png/', '/LOGO.png', '/page/logo.png', `dorvex://other.localhost/logo.png`]) {
      assert.equal(await load(src), 'failed', src);
    }
  });

  it('delivers an event before the answer of the command that emitted it', async () => {
    const rounds = await page.evaluate(`(async () => {
      await window.__listening;
      const out = [];
      for (let round = 0; round < 10; round++) {
        const before = window.__events.length;
        const answer = await __DORVEX_SHELL__.invoke('test_emit_then_answer', { count: 3 });
        out.push({ answer, seen: window.__events.slice(before).map((e) => [e.event, e.payload.n]) });
      }
      return out;
    })()`);
    for (const r of rounds) {
      assert.deepEqual(r, { answer: 'answered', seen: [['test-event', 0], ['test-event', 1], ['test-event', 2]] });
    }
  });

  it('stops delivering to a handler once it unlistens', async () => {
    const counts = await page.evaluate(`(async () => {
      let n = 0;
      const unlisten = await __DORVEX_SHELL__.listen('test-event', () => n++);
      await __DORVEX_SHELL__.invoke('test_emit_then_answer', { count: 2 });
      const first = n;
      await unlisten();
      await __DORVEX_SHELL__.invoke('test_emit_then_answer', { count: 2 });
      return [first, n];
    })()`);
    assert.deepEqual(counts, [2, 2]);
  });

  it('refuses with the rules\' own texts', async () => {
    const cases = [
      ['app_Version', {}, false, 'command app_Version not found'],
      ['app_versio', {}, false, 'command app_versio not found'],
      ['plugin:dialog|save', {}, false, 'Command plugin:dialog|save not allowed by ACL'],
      ['plugin:window|set_title', { title: 'x' }, false, 'Command plugin:window|set_title not allowed by ACL'],
      ['plugin:window|close', {}, false, 'Command plugin:window|close not allowed by ACL'],
      ['plugin:shell|spawn', { program: 'sh' }, false, 'Command plugin:shell|spawn not allowed by ACL'],
      ['plugin:shell|execute', { program: 'sh', args: ['-c', 'touch /tmp/x'] }, false,
        'program not allowed on the configured shell scope: sh'],
      ['plugin:updater|check', {}, false, 'Command plugin:updater|check is not supported by this program'],
      ['plugin:window|title', {}, true, TITLE],
      ['plugin:app|version', {}, true, '0.1.38'],
    ];
    for (const [cmd, args, ok, value] of cases) {
      const r = await page.settle(`__DORVEX_SHELL__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
      assert.deepEqual(r, { ok, value }, cmd);
    }
    const size = await page.evaluate('__DORVEX_SHELL__.invoke("plugin:webview|webview_size")');
    assert.deepEqual(size, { width: 720, height: 620 });
    const notObject = await page.settle('__DORVEX_SHELL__.invoke("app_version", [1])');
    assert.equal(notObject.ok, false);
  });

  it('opens a _blank web link through the link handler only, and stays on the page', async () => {
    await page.evaluate(`window.__marker = 'still here'`);
    await page.evaluate(`document.getElementById('web-link-child').click()`);
    await until('the opener to be called', async () => opener.opened().length > 0);
    assert.deepEqual(opener.opened(), ['https://docs.example.com/get-started']);
    // Neither a _blank link of another scheme nor a plain link leaves the page.
    await page.evaluate(`document.getElementById('file-link').click()`);
    await page.evaluate(`document.getElementById('same-tab-link').click()`);
    await page.evaluate(`__DORVEX_SHELL__.shell.open('https://docs.example.com/second')`);
    await until('the second address', async () => opener.opened().length === 2);
    assert.deepEqual(opener.opened(), ['https://docs.example.com/get-started', 'https://docs.example.com/second']);
    assert.equal(await page.evaluate('window.__marker'), 'still here');
    const refused = await page.settle(`__DORVEX_SHELL__.shell.open('file:///etc/passwd')`);
    assert.equal(refused.ok, false);
  });

  it('answers confirmations with true for OK and false for Cancel; a warning defaults to Cancel', async () => {
    const cases = [['info', 'Return', true], ['info', 'Escape', false], ['warning', 'Return', false], ['warning', 'Escape', false]];
    for (const [kind, key, expected] of cases) {
      await page.evaluate(`window.__answer = __DORVEX_SHELL__.dialog.confirm('<b>Xoá sandbox?</b>',
        { title: 'Xác nhận', kind: '${kind}', okLabel: 'Đồng ý', cancelLabel: 'Huỷ' }); true`);
      await until('the message box', async () => (await xwin('key', 'Xác nhận', key)).code === 0);
      assert.equal(await page.evaluate('window.__answer'), expected, `${kind}, ${key}`);
    }
  });

  it('refuses to navigate away, to open windows and to load frames', async () => {
    let hits = 0;
    const server = createServer((req, res) => { hits++; res.end('<p>outside</p>'); });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const outside = `http://127.0.0.1:${server.address().port}/`;
    try {
      await page.evaluate(`window.__marker = 'same document'`);
      for (const url of [outside, 'data:text/html,<p>x</p>', 'file:///etc/hostname', 'https://docs.example.com/']) {
        const r = await page.send('Page.navigate', { url });
        assert.ok(r.errorText, `navigation to ${url} was not refused`);
      }
      await page.evaluate(`window.__opened = window.open(${JSON.stringify(outside)}); true`);
      // The window is refused: nothing is opened, or what the engine made
      // for it is closed at once.
      await until('the new window to be refused',
        () => page.evaluate('window.__opened === null || window.__opened.closed'));
      const targets = await (await fetch(`http://127.0.0.1:${app.port}/json`)).json();
      assert.deepEqual(targets.filter((t) => t.type === 'page').map((t) => t.url), [`${ORIGIN}/index.html`]);
      await page.evaluate(`new Promise((r) => { const f = document.createElement('iframe');
        f.onload = r; f.onerror = r; setTimeout(r, 2000); f.src = ${JSON.stringify(outside)}; document.body.appendChild(f); })`);
      assert.equal(await page.evaluate('window.__marker'), 'same document');
      assert.equal(hits, 0);
    } finally {
      server.close();
    }
  });

  it('keeps the window at 720 x 620, centred on the screen', async () => {
    const g = await page.evaluate('[innerWidth, innerHeight, screenX, screenY, screen.width, screen.height]');
    const [w, h, x, y, sw, sh] = g;
    assert.deepEqual([w, h], [720, 620]);
    assert.deepEqual([x, y], [(sw - 720) / 2, (sh - 620) / 2]);
    writeFileSync(join(BINARY_DIR, 'tests/shell/testapp.png'), await page.screenshot());
  });

  it('refuses every command to another document in the main frame, and serves its own page again', async () => {
    // about:blank loads nothing, so the navigation guard lets it into the
    // main frame, and the page API and the channel come with it: only the
    // bridge's own check stands between such a document and the commands.
    // Opened from outside it has an origin of its own ("null"); opened by
    // the page it takes the page's origin, but it is not the page.
    const documents = [
      ['opened from outside', () => page.send('Page.navigate', { url: 'about:blank' }), 'null'],
      ['opened by the page', () => page.evaluate(`location.href = 'about:blank'; true`), ORIGIN],
    ];
    const cases = [
      ['app_version', {}],
      ['test_emit_then_answer', { count: 1 }],
      ['plugin:app|version', {}],
      ['plugin:window|title', {}],
      ['plugin:webview|webview_size', {}],
      ['plugin:event|listen', { event: 'test-event' }],
      ['plugin:shell|open', { path: 'https://docs.example.com/from-outside' }],
      ['plugin:dialog|message', { message: 'x' }],
    ];
    const openedBefore = opener.opened().length;
    for (const [how, go, origin] of documents) {
      await go();
      await until(`the blank document ${how}`, () => page.evaluate(
        `location.href === 'about:blank' && document.readyState === 'complete' && !!window.__DORVEX_SHELL__`));
      assert.equal(await page.evaluate('origin'), origin, how);
      for (const [cmd, args] of cases) {
        const r = await page.settle(`__DORVEX_SHELL__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
        assert.deepEqual(r, { ok: false, value: `Command ${cmd} not allowed by ACL` }, `${cmd}, ${how}`);
      }
      assert.equal(opener.opened().length, openedBefore, how);

      // Back on the program's own page, the same bridge answers again.
      const back = await page.send('Page.navigate', { url: `${ORIGIN}/index.html` });
      assert.equal(back.errorText, undefined, how);
      await until('the page to come back', () => page.evaluate(
        `location.href === '${ORIGIN}/index.html' && document.readyState === 'complete' && !!window.__DORVEX_SHELL__`));
      assert.equal(await page.evaluate('__DORVEX_SHELL__.invoke("app_version")'), '0.1.38', how);
      assert.equal(await page.evaluate('__DORVEX_SHELL__.invoke("plugin:window|title")'), TITLE, how);
    }
  });

  it('ends with status 0 when the window is closed while a task is in flight', async () => {
    await page.evaluate(`__DORVEX_SHELL__.invoke('test_block'); true`);
    await closeWindow();
    const exit = await app.waitExit();
    assert.deepEqual(exit, { code: 0, signal: null }, app.stderr);
    page.close();
    page = null;
  });
});
