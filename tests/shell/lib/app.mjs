// Starts the window program under the test's Xvfb with DevTools on a free
// loopback port and its data in a fresh folder, and finds its page.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { PageSession } from './devtools.mjs';

export const APP = process.env.DORVEX_APP;
export const TESTAPP = process.env.DORVEX_TESTAPP;
export const XWIN = process.env.DORVEX_XWIN;
export const SOURCE_DIR = process.env.DORVEX_SOURCE_DIR;
export const BINARY_DIR = process.env.DORVEX_BINARY_DIR;
export const TITLE = 'Dorvex Halvik Sandbox';
export const ORIGIN = 'dorvex://dorvex.localhost';

// Waits are bounded so that a broken program fails the test instead of
// hanging it; nothing asserts on how long anything took.
const PATIENCE_MS = 60_000;

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export function tempHome() {
  const dir = mkdtempSync(join(tmpdir(), 'dorvex-shell-'));
  mkdirSync(join(dir, 'home'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export async function until(what, probe) {
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await sleep(100);
  }
}

export class RunningApp {
  static async start(exe, { home, args = [], env = {} } = {}) {
    const port = await freePort();
    const child = spawn(exe, args, {
      env: {
        ...process.env,
        HOME: join(home.dir, 'home'),
        XDG_DATA_HOME: join(home.dir, 'data'),
        XDG_CONFIG_HOME: join(home.dir, 'config'),
        XDG_CACHE_HOME: join(home.dir, 'cache'),
        QTWEBENGINE_CHROMIUM_FLAGS: '--no-sandbox',
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    return new RunningApp(child, port);
  }

  constructor(child, port) {
    this.child = child;
    this.port = port;
    this.stderr = '';
    child.stdout.on('data', () => {});
    child.stderr.on('data', (d) => { this.stderr += d.toString(); });
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  }

  // The page target whose address is on the program's origin.
  async page() {
    const target = await until('the window page in DevTools', async () => {
      const res = await fetch(`http://127.0.0.1:${this.port}/json`);
      const list = await res.json();
      return list.find((t) => t.type === 'page' && t.url.startsWith(`${ORIGIN}/`));
    });
    const session = await PageSession.connect(target.webSocketDebuggerUrl);
    // The target can show its address before its document has committed.
    await until('the page to finish loading', () => session.evaluate(
      `location.href.startsWith('${ORIGIN}/') && document.readyState === 'complete' && !!window.__DORVEX_SHELL__`));
    return session;
  }

  async waitExit() {
    const timer = setTimeout(() => this.child.kill('SIGKILL'), PATIENCE_MS);
    const r = await this.exited;
    clearTimeout(timer);
    return r;
  }

  kill() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
  }
}

// Runs the X11 helper (see xwin.c).
export function xwin(...args) {
  return new Promise((resolve) => {
    execFile(XWIN, args, (err, stdout) => resolve({ code: err ? err.code : 0, stdout }));
  });
}

// Asks the window to close as its title bar's button would.
export function closeWindow(title = TITLE) {
  return until(`window "${title}" to close`, async () => (await xwin('close', title)).code === 0);
}
