#!/usr/bin/env node
// Screenshots the main screen at the window's size (720 x 620) with a fake
// shell, for looking at the page:
//   node tests/page/screenshot.js [OUT.png] [--full] [--scale=2] [--tab=vms] [--busy]
// The fake shell answers as a machine with two sandboxes would; --busy also
// shows the feedback pieces (progress card and log, toasts, update button,
// success card) and a share in flight.
'use strict';

const path = require('path');
const { chromium } = require('playwright-core');
const { startServer } = require('./lib/server');
const { installFakeShell } = require('./lib/fake-shell');

async function main() {
  const args = process.argv.slice(2);
  const full = args.includes('--full');
  const busy = args.includes('--busy');
  const option = (name) => (args.find((a) => a.startsWith(`--${name}=`)) || '').split('=')[1];
  const scale = Number(option('scale') || 1);
  const tab = option('tab');
  const out = path.resolve(args.find((a) => !a.startsWith('--')) || 'page.png');
  const server = await startServer();
  const browser = await chromium.launch({
    executablePath: process.env.DORVEX_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 720, height: 620 }, deviceScaleFactor: scale });
    await page.addInitScript(installFakeShell, {
      mode: 'present',
      replies: {
        app_version: { value: '0.1.38' },
        preflight: { value: { docker: 'Podman 4.3.1', docker_installed: true, runtime: 'podman', ssh_keygen: true, runtime_skipped: false } },
        sync_now: { value: { updated: 0, changes: [] } },
        suggest_vm_name: { value: 'dorvex-halvik-3' },
        sandbox_sizes: { value: { image_size: '1.21GB', containers: { 'dorvex-halvik': '48.2MB', 'dorvex-halvik-2': '3.1MB' } } },
        list_vms: { value: [
          { vm_name: 'dorvex-halvik', key_path: '', host_alias: 'dorvex-halvik', last_ip: '127.0.0.1',
            mounts: [{ host_path: '/home/me/projects/web-shop', vm_path: '/home/ubuntu/web-shop' }] },
          { vm_name: 'dorvex-halvik-2', key_path: '', host_alias: 'dorvex-halvik-2', last_ip: null, mounts: [] },
        ] },
        add_shared_folder: { hold: true },
        check_for_updates: { value: null },
      },
      dialogs: { open: { value: '/home/me/projects/api' }, ask: { value: true } },
    });
    await page.goto(`http://dorvex.localhost:${server.port}/index.html`);
    await page.evaluate(() => document.fonts.ready);
    if (tab) await page.evaluate((value) => switchToTab(value), tab);
    if (busy) {
      await page.evaluate(() => {
        setProgress('Đang tạo sandbox. Việc này có thể mất vài phút…');
        log('Bắt đầu tạo sandbox...');
        log('✓ Sandbox đã sẵn sàng tại 127.0.0.1');
        setLogVisible(true);
        showUpdateAvailable('0.1.39');
        showSuccessCard('dorvex-halvik');
        loadVms().then(() => addMount('dorvex-halvik-2'));
        toast('Sandbox “dorvex-halvik” đã sẵn sàng', 'success');
        toast('Tạo sandbox thất bại', 'error');
      });
    }
    // Let the entry animations settle.
    await page.waitForTimeout(600);
    await page.screenshot({ path: out, fullPage: full });
    console.log(out);
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
