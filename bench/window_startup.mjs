// Window start-up, side by side in one run: the program and a bare Qt
// WebEngine window showing the same page, started in turns. For each
// start: the time from spawning the process to the page's load event
// (read from the page's own navigation timing), and the resident memory
// of the process with all its children once the page has loaded.
//   usage (under X): node bench/window_startup.mjs APP BARE PAGE_DIR [ROUNDS]
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { PageSession } from '../tests/shell/lib/devtools.mjs';

const [app, bare, pageDir, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg || 7);

function freePort() {
  return new Promise((resolve) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function rssKiB(rootPid) {
  const children = new Map();
  const rss = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
      const m = readFileSync(`/proc/${name}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m);
      rss.set(Number(name), m ? Number(m[1]) : 0);
    } catch {}
  }
  let total = 0;
  const stack = [rootPid];
  while (stack.length) {
    const pid = stack.pop();
    total += rss.get(pid) || 0;
    stack.push(...(children.get(pid) || []));
  }
  return { main: rss.get(rootPid) || 0, total };
}

async function once(exe, args) {
  const port = await freePort();
  const home = mkdtempSync(join(tmpdir(), 'dorvex-bench-'));
  const started = Date.now();
  const child = spawn(exe, args, {
    detached: true,
    stdio: 'ignore',
    env: {
      ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
      QTWEBENGINE_CHROMIUM_FLAGS: '--no-sandbox', QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    },
  });
  try {
    let target;
    for (let i = 0; !target; i++) {
      if (i > 600) throw new Error(`${exe}: no page`);
      await sleep(50);
      try {
        const list = await (await fetch(`http://127.0.0.1:${port}/json`)).json();
        target = list.find((t) => t.type === 'page' && !t.url.startsWith('about:'));
      } catch {}
    }
    const page = await PageSession.connect(target.webSocketDebuggerUrl);
    let loadedAt = 0;
    for (let i = 0; !loadedAt; i++) {
      if (i > 600) throw new Error(`${exe}: page never loaded`);
      loadedAt = await page.evaluate(`(() => { const n = performance.getEntriesByType('navigation')[0];
        return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : 0; })()`);
      if (!loadedAt) await sleep(20);
    }
    page.close();
    await sleep(1000);  // let the memory settle after the load
    return { ms: loadedAt - started, ...rssKiB(child.pid) };
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch {}
    await sleep(300);
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = { program: [], bare: [] };
await once(app, []);  // warm the file cache for both
await once(bare, [pageDir]);
for (let r = 0; r < rounds; r++) {
  results.program.push(await once(app, []));
  results.bare.push(await once(bare, [pageDir]));
}
const summary = {};
for (const [name, runs] of Object.entries(results)) {
  summary[name] = {
    load_ms: Math.round(median(runs.map((x) => x.ms))),
    rss_main_mib: +(median(runs.map((x) => x.main)) / 1024).toFixed(1),
    rss_total_mib: +(median(runs.map((x) => x.total)) / 1024).toFixed(1),
  };
}
console.log(`rounds: ${rounds} (medians)`);
console.log('                 start->loaded  RSS main  RSS with children');
for (const [name, s] of Object.entries(summary)) {
  console.log(`${name.padEnd(16)} ${String(s.load_ms).padStart(9)} ms ${String(s.rss_main_mib).padStart(6)} MiB ${String(s.rss_total_mib).padStart(9)} MiB`);
}
console.log(`ratio program/bare: time ${(summary.program.load_ms / summary.bare.load_ms).toFixed(2)}, ` +
  `RSS main ${(summary.program.rss_main_mib / summary.bare.rss_main_mib).toFixed(2)}, ` +
  `RSS total ${(summary.program.rss_total_mib / summary.bare.rss_total_mib).toFixed(2)}`);
