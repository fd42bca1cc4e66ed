// The user's flows in the real window, through the real program and its
// commands, on the real engine: the prerequisite card turns ready, a sandbox
// is created from the form, stopped and started from its card, renamed
// through the dialog, given a shared folder and removed with the
// confirmation. After each step the engine, state.json and ~/.ssh/config
// say what the page shows. The program's native dialogs are stand-ins that
// answer from a file (flow_app.cpp). Screenshots land in the build folder;
// in each of them every button is in the page's font and no text runs out
// of its box or the window.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BINARY_DIR, RunningApp, tempHome } from './lib/app.mjs';
import { BUTTON_FONTS, OVERFLOWS } from './lib/look.mjs';

const FLOWAPP = process.env.DORVEX_FLOWAPP;
if (!FLOWAPP || !existsSync(FLOWAPP)) {
  console.log('# skipped: no flow build of the window');
  process.exit(77);
}
// The engine's own CLI, as tests/e2e/run-engine set it up for this run.
const ENGINE = process.env.E2E_ENGINE === 'docker' ? 'docker' : 'podman';
let engineCli = null;
try {
  engineCli = execFileSync('sh', ['-c', `command -v ${ENGINE}`], { encoding: 'utf8' }).trim();
} catch {
  // reported below
}
if (!engineCli) {
  console.log(`# skipped: no ${ENGINE} on this machine`);
  process.exit(77);
}

// Creation may build the sandbox image first: minutes, not seconds.
const SLOW_MS = 15 * 60_000;
const STEP_MS = 3 * 60_000;
const SHOTS = join(BINARY_DIR, 'tests/shell');

async function waitFor(what, probe, ms = STEP_MS) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    last = await probe().catch((e) => { last = e; return undefined; });
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what}`);
    await sleep(250);
  }
}

function engine(...args) {
  try {
    return execFileSync(engineCli, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch {
    return null;
  }
}

function container(name) {
  const out = engine('container', 'inspect', name);
  if (out === null) return null;
  const [c] = JSON.parse(out);
  return c || null;
}

function removeOwn(name) {
  engine(...(ENGINE === 'podman' ? ['rm', '-f', '-t', '0', name] : ['rm', '-f', name]));
  engine('volume', 'rm', '-f', `dorvex-halvik-home-${name}`, `dorvex-halvik-sshkeys-${name}`);
  // The heal images of its recreations (Podman names them "localhost/...").
  const images = engine('images', 'dorvex-halvik-heal', '--format', '{{.Repository}}:{{.Tag}}') || '';
  for (const image of images.split('\n').map((l) => l.trim())) {
    if (image.includes(`dorvex-halvik-heal:${name}-`)) engine('rmi', image);
  }
}

const unique = `flow-${process.pid.toString(36)}-${Date.now().toString(36)}`;
// The longest name there is, with nowhere to break it.
const renamed = `${unique.replace(/-/g, '')}${'n'.repeat(63)}`.slice(0, 63);
// Typed while the creation runs: its stem is free, so a suggestion would differ.
const typedNext = `${unique}-next-2`;

describe('the user\'s flows on the real engine', () => {
  let home, app, page, homeDir, dialogs;

  const js = (expr) => page.evaluate(expr);
  // A screenshot, and what it shows that is amiss; shot() asserts that nothing is.
  const look = async (name) => {
    writeFileSync(join(SHOTS, `flow-${name}.png`), await page.screenshot());
    return { fonts: await js(BUTTON_FONTS), overflows: await js(OVERFLOWS) };
  };
  const shot = async (name) => assert.deepEqual(await look(name), { fonts: [], overflows: [] }, name);
  // Whether the element lies whole between the sticky header and the window's bottom edge.
  const inView = (selector) => js(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    const top = document.querySelector('.app-header').getBoundingClientRect().bottom;
    return r.height > 0 && r.top >= top && r.bottom <= innerHeight;
  })()`);
  const state = () => {
    const file = join(home.dir, 'data', 'us.brenmoor.dorvex', 'state.json');
    return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : { vms: [] };
  };
  const sshConfig = () => {
    const file = join(homeDir, '.ssh', 'config');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  };
  const hostBlock = (alias) => new RegExp(`^Host ${alias.replace(/[.]/g, '\\.')}$`, 'm');
  const answerDialogs = (answers) => writeFileSync(dialogs, JSON.stringify(answers));
  const questions = () => (existsSync(join(home.dir, 'dialogs.log'))
    ? readFileSync(join(home.dir, 'dialogs.log'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    : []);
  // A card as the user sees it; none while it is not listed.
  const card = (name) => js(`(() => {
    const c = findVmCard(${JSON.stringify(name)});
    if (!c) return null;
    return {
      status: c.querySelector('.vm-status > span:nth-child(2)').textContent,
      buttons: Array.from(c.querySelectorAll('.vm-actions button'), (b) => b.dataset.action + (b.disabled ? ':off' : '')),
      mounts: Array.from(c.querySelectorAll('.mount-row:not(.is-pending) .mount-host > span'), (s) => s.textContent),
      pending: c.querySelectorAll('.mount-row.is-pending, .mount-row.is-busy').length,
    };
  })()`);
  const click = (name, action) => js(`findVmCard(${JSON.stringify(name)})
    .querySelector(${JSON.stringify(action === 'add' ? '.btn-add-mount' : `button[data-action="${action}"]`)}).click()`);
  const idle = async (name) => {
    const c = await card(name);
    return c && c.buttons.every((b) => !b.endsWith(':off')) && c.pending === 0 ? c : null;
  };
  const known = async (cmd) => {
    const r = await page.settle(`__DORVEX_SHELL__.invoke(${JSON.stringify(cmd)}, {})`);
    return !(r.ok === false && /not found|unknown/i.test(String(r.value)));
  };

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    home = tempHome();
    homeDir = join(home.dir, 'home');
    dialogs = join(home.dir, 'dialogs.json');
    answerDialogs({});
    app = await RunningApp.start(FLOWAPP, {
      home,
      env: { DORVEX_TEST_DIALOGS: dialogs, DORVEX_TEST_DIALOG_LOG: join(home.dir, 'dialogs.log') },
    });
    page = await app.page();
  });

  after(async () => {
    try {
      if (page) await shot('last');
    } catch {
      // the window may be gone
    }
    page?.close();
    app?.kill();
    removeOwn(unique);
    removeOwn(renamed);
    // The renamed sandbox kept the network made with its first name.
    engine('network', 'rm', `dorvex-halvik-net-${unique}`);
    home?.remove();
  });

  it('the prerequisite card turns ready and the create button is enabled', async () => {
    await waitFor('the prerequisite summary', () => js(`(() => {
      const t = document.querySelector('#preflight-status .status-text');
      return t && t.textContent === 'Mọi thứ đã sẵn sàng' && !document.getElementById('btn-quick-create').disabled;
    })()`), SLOW_MS);
    const rows = await js(`Array.from(document.querySelectorAll('#preflight .check-item'), (r) => r.className)`);
    assert.deepEqual(rows, ['check-item ok', 'check-item ok']);
    // The hint names the engine that answered, not one the machine may not have.
    assert.equal(await js(`document.querySelector('.simple-summary-hint').textContent`),
      `Một cú nhấp là xong. Tài nguyên (CPU, RAM) dùng chung với ${ENGINE === 'docker' ? 'Docker' : 'Podman'} trên máy bạn.`);
    await shot('setup');
  });

  it('creates a sandbox from the form, in view all along; its card shows it running', async () => {
    // With the details open the cards below the create card start past the window's bottom edge.
    await js(`document.getElementById('preflight').hidden && document.getElementById('btn-toggle-preflight').click()`);
    // The page's calls of suggest_vm_name still unanswered, to know when the field has settled.
    await js(`(() => {
      const call = invoke;
      window.__suggesting = 0;
      window.invoke = (cmd, args) => {
        const answer = call(cmd, args);
        if (cmd !== 'suggest_vm_name') return answer;
        window.__suggesting += 1;
        return answer.finally(() => { window.__suggesting -= 1; });
      };
    })()`);
    await js(`(() => {
      const f = document.getElementById('f-vm-name');
      f.value = ${JSON.stringify(unique)};
      f.dispatchEvent(new Event('input'));
      document.getElementById('btn-quick-create').click();
    })()`);
    assert.equal(await js(`document.getElementById('btn-quick-create').disabled`), true);
    // Read while the creation runs, asserted once it has ended: a failure
    // here must not leave a creation running behind the test.
    await waitFor('the progress card', () => js(`!document.getElementById('progress-card').hidden`));
    const progressInView = await inView('#progress-card');
    const creating = await look('creating');
    // The user types the next name while this one is created.
    await js(`(() => { const f = document.getElementById('f-vm-name'); f.focus(); f.select(); })()`);
    await page.send('Input.insertText', { text: typedNext });
    await waitFor('the success card', () => js(`!document.getElementById('success-card').hidden
      || document.getElementById('log').textContent.includes('✗ Lỗi')`), SLOW_MS);
    assert.equal(progressInView, true, 'the progress card is in view');
    assert.deepEqual(creating, { fonts: [], overflows: [] }, 'creating');
    const log = await js(`document.getElementById('log').textContent`);
    assert.ok(log.includes(`✓ Cấu hình SSH đã được cập nhật. Host alias: ${unique}`), log);
    assert.equal(await js(`document.getElementById('success-vm-name').textContent`), `“${unique}”`);
    assert.equal(await inView('#success-card'), true, 'the success card is in view');
    await shot('created');
    await waitFor('the creation to end', () => js(`!creating && window.__suggesting === 0`));
    assert.equal(await js(`document.getElementById('f-vm-name').value`), typedNext, 'the typed name is kept');

    await js(`switchToTab('vms')`);
    const c = await waitFor('the running card', async () => {
      const s = await card(unique);
      return s && s.status === 'Sẵn sàng' ? s : null;
    });
    assert.deepEqual(c.buttons, ['rename', 'reauthorize', 'stop', 'remove']);
    assert.equal(container(unique).State.Running, true);
    assert.deepEqual(state().vms.map((v) => [v.vm_name, v.last_ip]), [[unique, '127.0.0.1']]);
    assert.match(sshConfig(), hostBlock(unique));
    await shot('cards');
  });

  it('stops and starts the sandbox from its card', async () => {
    assert.ok(await known('vm_action'), 'vm_action is not in this build');
    await click(unique, 'stop');
    await waitFor('the stopped card', async () => (await card(unique))?.status === 'Đang chờ' && idle(unique));
    assert.equal(container(unique).State.Running, false);
    assert.equal(state().vms.find((v) => v.vm_name === unique)?.last_ip ?? null, null);

    await click(unique, 'start');
    await waitFor('the running card', async () => (await card(unique))?.status === 'Sẵn sàng' && idle(unique));
    assert.equal(container(unique).State.Running, true);
  });

  it('renames the sandbox by typing into the dialog and confirming with Enter', async () => {
    await click(unique, 'rename');
    // The input has the keyboard, its whole text selected: typing replaces the name.
    await waitFor('the rename dialog', () => js(`(() => {
      const input = document.querySelector('.modal-input');
      return !!input && document.activeElement === input && input.selectionStart === 0
        && input.selectionEnd === input.value.length;
    })()`));
    await shot('rename');
    await page.send('Input.insertText', { text: renamed });
    assert.equal(await js(`document.querySelector('.modal-input').value`), renamed);
    const enter = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
    await page.send('Input.dispatchKeyEvent', { type: 'keyDown', text: '\r', ...enter });
    await page.send('Input.dispatchKeyEvent', { type: 'keyUp', ...enter });
    await waitFor('the dialog to close', () => js(`!document.querySelector('.modal-overlay')`));
    await waitFor('the card under its new name', async () => !(await card(unique)) && idle(renamed));
    assert.equal(container(unique), null);
    assert.ok(container(renamed));
    assert.deepEqual(state().vms.map((v) => [v.vm_name, v.host_alias]), [[renamed, renamed]]);
    assert.match(sshConfig(), hostBlock(renamed));
    assert.doesNotMatch(sshConfig(), hostBlock(unique));
    // An engine's error names the container by its ID, 64 characters without a break.
    const error = `docker start failed: Error response from daemon: container ${container(renamed).Id} is not running`;
    await js(`toast(${JSON.stringify(error)}, 'error')`);
    await waitFor('the error toast', () => js(`!!document.querySelector('.toast.show')`));
    await sleep(300); // its slide-in, for the screenshot
    await shot('renamed');
  });

  it('shares a host folder through the picker and the confirmation', async () => {
    const folder = join(home.dir, 'work folder');
    mkdirSync(folder);
    answerDialogs({ pick: [folder] });
    const earlier = questions().length;
    await click(renamed, 'add');
    const c = await waitFor('the shared folder on the card',
      async () => { const s = await idle(renamed); return s && s.mounts.includes(folder) ? s : null; });
    assert.equal(c.status, 'Sẵn sàng');
    const asked = questions().slice(earlier);
    assert.deepEqual(asked.map((q) => q.dialog), ['pick', 'message']);
    const confirm = asked[1];
    assert.equal(confirm.title, 'Chia sẻ folder mới');
    assert.deepEqual([confirm.ok, confirm.cancel], ['Đồng ý', 'Huỷ']);
    const mounts = container(renamed).Mounts.filter((m) => m.Type === 'bind').map((m) => [m.Source, m.Destination]);
    assert.deepEqual(mounts, [[folder, '/home/ubuntu/work folder']]);
    assert.deepEqual(state().vms[0].mounts, [{ host_path: folder, vm_path: '/home/ubuntu/work folder' }]);
    await shot('shared');
  });

  it('removes the sandbox after the confirmation', async () => {
    assert.ok(await idle(renamed));
    const earlier = questions().length;
    await click(renamed, 'remove');
    // Other programs' sandboxes on this engine may be listed too: only this one must go.
    await waitFor('the card to go', async () => (await card(renamed)) === null
      && js(`!document.querySelector('#vm-cards .is-busy')`));
    const asked = questions().slice(earlier);
    assert.deepEqual(asked.map((q) => [q.dialog, q.title]), [['message', 'Xóa sandbox']]);
    assert.equal(container(renamed), null);
    assert.deepEqual(state().vms, []);
    assert.doesNotMatch(sshConfig(), hostBlock(renamed));
    await shot('removed');
  });
});
