// Opens the page in Chromium under test control: the page's own policy, a
// fake shell put in before the page's scripts, a paused clock, and a record of
// every page error, console error (CSP violations among them) and failed load,
// which fails the test unless the test says it expects it.
'use strict';

const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const fs = require('fs');
const path = require('path');
const { startServer, REPO } = require('./server');
const { installFakeShell, FakeShell } = require('./fake-shell');

const CHROMIUM = process.env.DORVEX_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];
// The packaged page lives on the shell's own host; any other plain-HTTP host
// is a development server. Chromium resolves every *.localhost to loopback.
const HOSTS = { app: 'dorvex.localhost', dev: '127.0.0.1' };
const PAGE_API_SCRIPT = path.join(REPO, 'app', 'src', 'shell', 'page_api.js');
const START_TIME = Date.UTC(2025, 0, 6, 9, 0, 0);
// A quiet machine: the engine answers, nothing is listed, no update is offered.
const READY_REPORT = {
  docker: 'Podman 4.3.1', docker_installed: true, runtime: 'podman', ssh_keygen: true, runtime_skipped: false,
};
const DEFAULT_REPLIES = {
  app_version: { value: '0.1.38' },
  preflight: { value: READY_REPORT },
  sync_now: { value: { updated: 0, changes: [] } },
  suggest_vm_name: { value: 'dorvex-halvik' },
  list_vms: { value: [] },
  sandbox_sizes: { value: { image_size: null, containers: {} } },
  check_for_updates: { value: null },
};
// The calls of the main screen's start, in the order they go out.
const STARTUP_CALLS = ['app_version', 'preflight', 'sync_now', 'suggest_vm_name'];

let shared = null;

// A fresh context with its page takes about half a second to start, so the
// next one is started while the current test runs.
function newBlankPage(browser) {
  return browser.newContext({ viewport: { width: 720, height: 620 } })
    .then(async (context) => ({ context, page: await context.newPage() }));
}

// One browser and one server per test file.
async function environment() {
  if (!shared) {
    shared = (async () => {
      const [browser, server] = await Promise.all([
        chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS }),
        startServer(),
      ]);
      return { browser, server, spare: null };
    })();
  }
  return shared;
}

async function takeBlankPage() {
  const env = await environment();
  const next = env.spare || newBlankPage(env.browser);
  env.spare = newBlankPage(env.browser);
  env.spare.catch(() => {}); // a spare left over when the browser closes
  return next;
}

async function closeEnvironment() {
  if (!shared) return;
  const { browser, server, spare } = await shared;
  shared = null;
  if (spare) await spare.then(({ context }) => context.close(), () => {});
  await browser.close();
  await server.close();
}

function isFavicon(url) {
  return new URL(url).pathname === '/favicon.ico';
}

// options:
//   bridge   "present" (default), "late" (after lateMs of page time), or
//            "absent" (never, unless the test calls shell.attach())
//   replies  command -> reply spec, merged over an app_version of "0.1.38"
//   dialogs  dialog method -> reply spec
//   host     "app" (default) or "dev"
//   path     page path and query, "/index.html" by default
//   storage  local-storage entries present before the first load
//   webConfirm  answer of the web view's own confirm box (default false)
//   pageApi  true: the window's own page API script stands in for the fake
//            shell (which then never attaches); without the window's channel
//            it gives up after its wait
async function openPage(t, options = {}) {
  const { server } = await environment();
  const host = HOSTS[options.host || 'app'];
  const origin = `http://${host}:${server.port}`;
  const { context, page } = await takeBlankPage();

  const problems = [];
  const allowed = [];
  const consoleLines = [];
  const webDialogs = [];
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (msg) => {
    consoleLines.push(msg.text());
    if (msg.type() === 'error' && !isFavicon(msg.location().url || origin)) {
      problems.push(`console error: ${msg.text()}`);
    }
  });
  page.on('requestfailed', (req) => {
    if (!isFavicon(req.url())) problems.push(`request failed: ${req.url()}`);
  });
  page.on('response', (res) => {
    if (res.status() >= 400 && !isFavicon(res.url())) problems.push(`HTTP ${res.status()}: ${res.url()}`);
  });
  const ctx = { page, origin, problems, consoleLines, webDialogs, webConfirm: options.webConfirm === true };
  page.on('dialog', async (dialog) => {
    webDialogs.push({ type: dialog.type(), message: dialog.message() });
    if (dialog.type() === 'confirm' && !ctx.webConfirm) await dialog.dismiss();
    else await dialog.accept();
  });

  // The installed clock runs until paused; pausing a good while later cannot
  // land in its past however slow the machine is. No page timer exists yet.
  await page.clock.install({ time: START_TIME - 3600 * 1000 });
  await page.clock.pauseAt(START_TIME);
  const mode = options.pageApi ? 'absent' : options.bridge || 'present';
  await page.addInitScript(installFakeShell, {
    mode,
    lateMs: options.lateMs || 0,
    replies: { ...DEFAULT_REPLIES, ...(options.replies || {}) },
    dialogs: options.dialogs || {},
    listenFails: options.listenFails === true,
  });

  if (options.pageApi) {
    await page.addInitScript({ content: fs.readFileSync(PAGE_API_SCRIPT, 'utf8') });
  }

  if (options.storage) {
    // Seeded once per tab (session storage survives reloads), so that what the
    // page stores itself is kept across a reload.
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('harness-seeded')) return;
      sessionStorage.setItem('harness-seeded', '1');
      Object.entries(entries).forEach(([k, v]) => localStorage.setItem(k, v));
    }, options.storage);
  }

  ctx.shell = new FakeShell(page);
  // A problem the test provokes on purpose: matched problems are not failures.
  ctx.expectProblem = (pattern) => allowed.push(pattern);
  ctx.debugLines = () => page.evaluate(() => {
    const el = document.getElementById('debug-log');
    return el ? el.textContent.split('\n').filter(Boolean) : null;
  });
  ctx.consoleDebug = () => consoleLines.filter((l) => l.startsWith('[debug] ')).map((l) => l.slice(8));
  ctx.reload = () => page.reload();

  t.after(async () => {
    await context.close();
    const unexpected = problems.filter((p) => !allowed.some((re) => re.test(p)));
    assert.deepEqual(unexpected, [], 'the page reported problems');
  });

  await page.goto(`${origin}${options.path || '/index.html'}`);
  return ctx;
}

module.exports = {
  openPage, environment, closeEnvironment, START_TIME, READY_REPORT, STARTUP_CALLS,
};
