// The window on a small screen and for the keyboard: on a 1366 x 768
// screen at scales 1, 1.25 and 1.5, with and without a window manager, the
// whole window (its frame too) opens inside the screen, centred; the zoom
// keys zoom as in a browser and the page stays usable at 200 %; and axe
// finds no serious or critical violation in the real window.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { setTimeout as sleep } from 'node:timers/promises';
import { APP, RunningApp, TESTAPP, TITLE, XWIN, tempHome, until } from './lib/app.mjs';

const SCREEN = [1366, 768];
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const running = [];

function run(file, args, env) {
  return new Promise((resolve) => {
    execFile(file, args, { env: { ...process.env, ...env } }, (err, stdout) => resolve({ code: err ? err.code : 0, stdout }));
  });
}

function start(file, args, env, options = {}) {
  const child = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'], ...options });
  running.push(child);
  return child;
}

// A screen of its own: an Xvfb of 1366 x 768 on a free display number.
async function smallScreen() {
  const x = start('Xvfb', ['-displayfd', '1', '-screen', '0', `${SCREEN[0]}x${SCREEN[1]}x24`, '-nolisten', 'tcp']);
  const number = await new Promise((resolve, reject) => {
    let out = '';
    x.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    x.once('exit', () => reject(new Error('Xvfb did not start')));
  });
  return { display: `:${number}`, stop: () => x.kill() };
}

// Openbox on that screen, once it has taken the screen over.
async function windowManager(display) {
  const wm = start('openbox', ['--sm-disable'], { DISPLAY: display });
  await until('openbox to manage the screen', async () => {
    const r = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { DISPLAY: display });
    return r.code === 0 && /window id/.test(r.stdout);
  });
  return { stop: () => wm.kill() };
}

// Client area and frame, once the window stands still: [x, y, w, h, left, right, top, bottom].
async function settledGeometry(display, framed) {
  let last = null;
  let same = 0;
  return until('the window to stand still', async () => {
    const r = await run(XWIN, ['geometry', TITLE], { DISPLAY: display });
    if (r.code !== 0) return null;
    const g = r.stdout.trim().split(' ').map(Number);
    if (framed && g[6] === 0) return null; // the manager has not framed it yet
    same = last && last.join() === g.join() ? same + 1 : 0;
    last = g;
    await sleep(100);
    return same >= 5 ? g : null;
  });
}

after(() => { for (const child of running) child.kill('SIGKILL'); });

describe('the window on a 1366 x 768 screen', () => {
  for (const scale of [1, 1.25, 1.5]) {
    for (const wm of [false, true]) {
      it(`opens inside the screen, centred, at scale ${scale} ${wm ? 'under openbox' : 'without a window manager'}`,
        async () => {
          const screen = await smallScreen();
          const manager = wm ? await windowManager(screen.display) : null;
          const home = tempHome();
          const app = await RunningApp.start(TESTAPP, {
            home, env: { DISPLAY: screen.display, QT_SCALE_FACTOR: String(scale), QT_QPA_PLATFORM: 'xcb' },
          });
          try {
            const page = await app.page();
            const [x, y, w, h, left, right, top, bottom] = await settledGeometry(screen.display, wm);
            const frame = { x: x - left, y: y - top, right: x + w + right, bottom: y + h + bottom };
            const where = JSON.stringify({ x, y, w, h, left, right, top, bottom });
            assert.ok(frame.x >= 0 && frame.y >= 0, `the frame starts on the screen: ${where}`);
            assert.ok(frame.right <= SCREEN[0] && frame.bottom <= SCREEN[1], `the frame ends on the screen: ${where}`);
            assert.ok(Math.abs(frame.x - (SCREEN[0] - frame.right)) <= 2, `centred across: ${where}`);
            assert.ok(Math.abs(frame.y - (SCREEN[1] - frame.bottom)) <= 2, `centred down: ${where}`);
            // As large as the configuration asks where that fits.
            const wanted = [Math.round(720 * scale), Math.round(620 * scale)];
            assert.ok(w >= Math.min(wanted[0], SCREEN[0] - left - right) - 2, `as wide as it may be: ${where}`);
            assert.ok(h >= Math.min(wanted[1], SCREEN[1] - top - bottom) - 2, `as tall as it may be: ${where}`);
            // The page fills it: its header and its last line are both in view.
            const inner = await page.evaluate('[innerWidth, innerHeight]');
            assert.deepEqual(inner.map((v) => Math.round(v * scale)).map((v, i) => Math.abs(v - [w, h][i]) <= 2), [true, true],
              `${inner} at scale ${scale} in ${w} x ${h}`);
            page.close();
          } finally {
            app.kill();
            home.remove();
            if (manager) manager.stop();
            screen.stop();
          }
        });
    }
  }

  it('zooms with Ctrl+plus, Ctrl+=, Ctrl+minus and Ctrl+0, and the page stays usable at 200 %', async () => {
    const scale = 1.5;
    const screen = await smallScreen();
    const manager = await windowManager(screen.display);
    const home = tempHome();
    const env = { DISPLAY: screen.display };
    // The program itself, with the page it ships.
    const app = await RunningApp.start(APP, { home, env: { ...env, QT_SCALE_FACTOR: String(scale), QT_QPA_PLATFORM: 'xcb' } });
    try {
      const page = await app.page();
      await settledGeometry(screen.display, true);
      const zoom = async () => Math.round((await page.evaluate('devicePixelRatio')) / scale * 100) / 100;
      const press = async (keys) => {
        const before = await zoom();
        // Real key presses (XTEST) into the window that openbox gave the focus.
        const r = await run('xdotool', ['key', '--clearmodifiers', keys], env);
        assert.equal(r.code, 0, `xdotool ${keys}`);
        await until(`${keys} to take effect`, async () => (await zoom()) !== before);
        return zoom();
      };
      assert.equal(await zoom(), 1);
      const seen = [];
      for (const keys of ['ctrl+plus', 'ctrl+equal', 'ctrl+KP_Add', 'ctrl+plus', 'ctrl+plus']) seen.push(await press(keys));
      assert.deepEqual(seen, [1.1, 1.25, 1.5, 1.75, 2]);
      // At 200 % nothing runs off the side, and the create button can be scrolled to and reached.
      const usable = await page.evaluate(`(() => {
        const b = document.getElementById('btn-quick-create');
        b.scrollIntoView({ block: 'nearest' });
        const r = b.getBoundingClientRect();
        return [document.documentElement.scrollWidth <= innerWidth, r.top >= 0 && r.bottom <= innerHeight + 1,
          [document.documentElement.scrollWidth, innerWidth, r.top, r.bottom, innerHeight]];
      })()`);
      assert.deepEqual(usable.slice(0, 2), [true, true], JSON.stringify(usable[2]));
      assert.equal(await press('ctrl+minus'), 1.75);
      assert.equal(await press('ctrl+0'), 1);
      page.close();
    } finally {
      app.kill();
      home.remove();
      manager.stop();
      screen.stop();
    }
  });
});

describe('the real window for a screen reader', () => {
  it('has no serious or critical WCAG 2.1 AA violation, with its prerequisites shown', async () => {
    const home = tempHome();
    const app = await RunningApp.start(APP, { home });
    try {
      const page = await app.page();
      await until('the prerequisite answer', () => page.evaluate(`!document.getElementById('btn-toggle-preflight').hidden`));
      await page.evaluate(`document.querySelectorAll('*').forEach((el) => { el.style.transition = 'none'; }); true`);
      // Over DevTools, as the page's policy allows no script of another origin.
      await page.evaluate(AXE);
      const found = await page.evaluate(`axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } })
        .then((r) => r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', ')))`);
      assert.deepEqual(found, []);
      await page.evaluate(`(() => { switchToTab('vms'); toast('Tạo sandbox thất bại: lỗi', 'error'); })()`);
      await sleep(300);
      const again = await page.evaluate(`axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } })
        .then((r) => r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => v.id))`);
      assert.deepEqual(again, []);
      page.close();
    } finally {
      app.kill();
      home.remove();
    }
  });
});
