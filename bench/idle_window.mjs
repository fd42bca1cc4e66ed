// The open window at rest, on one engine with N running sandboxes: the CPU
// time of the program's process tree (its web view and its reaped engine
// commands included) and of the engine's daemon, over a stretch of idle
// after the window settled, beside the minimum: the engine calls one cycle
// needs (the probe, the listing, one inspect of all) issued directly, once
// per 30 s of the same stretch. Then, for a minute more, the engine calls
// that the program starts are counted by their leading arguments (strace
// follows its threads' execve calls; the CPU figures are taken before).
//   usage (under X, inside tests/e2e/run-engine ENGINE):
//     node bench/idle_window.mjs ENGINE COUNT APP [SETTLE_S] [MEASURE_S]
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const [engine, countArg, app, settleArg, measureArg] = process.argv.slice(2);
const count = Number(countArg);
const settleS = Number(settleArg || 45);
const measureS = Number(measureArg || 120);
const countS = Number(process.env.DORVEX_IDLE_COUNT_S || 60);
// Other work in the same engine: every churnS seconds a container that is
// not the program's is made and the one before it removed (0: none).
const churnS = Number(process.env.DORVEX_IDLE_CHURN_S || 0);
const prefix = 'bench-idle-';
const label = 'us.brenmoor.dorvex=1';
const image = 'docker.io/library/debian:bookworm-slim';
const ticks = 100; // USER_HZ on Linux

function run(args, { quiet = false } = {}) {
  const r = spawnSync(engine, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (r.status !== 0 && !quiet) throw new Error(`${engine} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// pid -> {ppid, own, reaped} in clock ticks.
function processes() {
  const out = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(Number(name), {
        comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
        ppid: Number(f[1]),
        own: Number(f[11]) + Number(f[12]),
        reaped: Number(f[13]) + Number(f[14]),
      });
    } catch {}
  }
  return out;
}

// CPU ticks of a process and everything below it, the children it reaped
// included.
function treeTicks(all, root) {
  const children = new Map();
  for (const [pid, p] of all) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(pid);
  }
  let total = 0;
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    const p = all.get(pid);
    if (p) total += p.own + p.reaped;
    stack.push(...(children.get(pid) || []));
  }
  return total;
}

// The engine's daemon, where there is one: the private dockerd of this run
// (its socket is DOCKER_HOST's) with its containerd and shims.
function daemonPid() {
  if (engine !== 'docker') return null;
  const socket = (process.env.DOCKER_HOST || '').replace('unix://', '');
  for (const [pid, p] of processes()) {
    if (p.comm !== 'dockerd') continue;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(socket)) return pid;
    } catch {}
  }
  return null;
}

function selfReaped() {
  const stat = readFileSync('/proc/self/stat', 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[13]) + Number(f[14]);
}

function names() {
  return Array.from({ length: count }, (_, i) => `${prefix}${i + 1}`);
}

function removeContainers() {
  const listed = run(['ps', '-a', '--format', '{{.Names}}'], { quiet: true }).split('\n');
  const ours = listed.filter((n) => n.startsWith(prefix));
  if (ours.length) run(['rm', '-f', ...ours], { quiet: true });
}

// Cheap sandboxes: the program's label and a published SSH port, as the
// listing shows a sandbox, running `sleep` in the base image.
function createContainers() {
  names().forEach((name, i) => {
    run(['run', '-d', '--name', name, '--label', label, '-p', `127.0.0.1:${21900 + i}:22/tcp`, image,
      'sleep', 'infinity']);
  });
}

// The engine's other containers changing while the window is at rest.
function startChurn() {
  if (!churnS) return () => {};
  let n = 0;
  const timer = setInterval(() => {
    const name = `${prefix}other-${n++}`;
    run(['run', '-d', '--name', name, image, 'sleep', 'infinity'], { quiet: true });
    if (n > 1) run(['rm', '-f', '-t', '0', `${prefix}other-${n - 2}`], { quiet: true });
  }, churnS * 1000);
  return () => clearInterval(timer);
}

// One cycle's engine calls, issued directly.
function minimumCycle() {
  run(['version', '--format', '{{.Server.Version}}']);
  run(['ps', '-a', '--filter', `label=${label}`, '--format', '{{.Names}}|{{.State}}|{{.Ports}}']);
  run(['inspect', ...names()]);
}

// The program's engine calls over countS seconds, by their leading
// arguments, from strace's record of its threads: the first execve of each
// process that a thread of the program started (the engine's own children
// and a stand-in CLI's exec of the real one are not calls of the program).
async function countCalls(pid, home) {
  const log = join(home, 'execve.log');
  const tids = readdirSync(`/proc/${pid}/task`);
  const tracer = spawn('strace', ['-f', '-qq', '-e', 'trace=execve,clone,clone3,fork,vfork', '-e', 'signal=none',
    '-s', '200', '-o', log, ...tids.flatMap((t) => ['-p', t])], { stdio: 'ignore' });
  await sleep(countS * 1000);
  tracer.kill('SIGINT');
  await new Promise((resolve) => tracer.on('exit', resolve));
  const threads = new Set(tids);
  const direct = new Set();
  const seen = new Set();
  const unfinished = new Map();
  const counts = {};
  for (let line of readFileSync(log, 'utf8').split('\n')) {
    const head = line.match(/^(\d+) +(.*)$/);
    if (!head) continue;
    const [, who, rest0] = head;
    let rest = rest0;
    if (rest.endsWith('<unfinished ...>')) { unfinished.set(who, rest); continue; }
    const resumed = rest.match(/^<\.\.\. \w+ resumed>(.*)$/);
    if (resumed) { rest = (unfinished.get(who) || '') + resumed[1]; unfinished.delete(who); }
    const made = rest.match(/^(clone3?|v?fork)\((.*)\) += (\d+)/);
    if (made) {
      if (!threads.has(who)) continue;
      if (made[2].includes('CLONE_THREAD')) threads.add(made[3]); else direct.add(made[3]);
      continue;
    }
    const exec = rest.match(/^execve\("[^"]*", \[(.*?)\]/);
    if (!exec || !direct.has(who) || seen.has(who)) continue;
    seen.add(who);
    const args = [...exec[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((a) => a[1]).slice(1);
    // Names and format strings vary; the verb and its options do not.
    const key = args.filter((a) => !a.startsWith('{{') && !a.startsWith(prefix)).slice(0, 6).join(' ');
    counts[key] = (counts[key] || 0) + 1;
  }
  return counts;
}

// The sandboxes' records, as install_vm leaves them: a running sandbox
// without one is reported as changed on every pass.
function writeState(home) {
  const folder = join(home, 'data', 'us.brenmoor.dorvex');
  mkdirSync(folder, { recursive: true });
  const vms = names().map((name) => ({
    vm_name: name, key_path: join(home, '.ssh', 'dorvex_halvik'), host_alias: name, last_ip: '127.0.0.1', mounts: [],
  }));
  writeFileSync(join(folder, 'state.json'), JSON.stringify({ vms }));
}

async function idleWindow() {
  const home = mkdtempSync(join(tmpdir(), 'dorvex-idle-'));
  writeState(home);
  const child = spawn(app, [], {
    detached: true,
    stdio: 'ignore',
    env: {
      ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'), QTWEBENGINE_CHROMIUM_FLAGS: '--no-sandbox',
    },
  });
  const stopChurn = startChurn();
  try {
    await sleep(settleS * 1000);
    const daemon = daemonPid();
    const before = processes();
    const t0 = Date.now();
    await sleep(measureS * 1000);
    const after = processes();
    const seconds = (Date.now() - t0) / 1000;
    if (!after.has(child.pid)) throw new Error('the program ended during the measurement');
    const program = (treeTicks(after, child.pid) - treeTicks(before, child.pid)) / ticks;
    const main = (p) => p.get(child.pid) || { own: 0, reaped: 0 };
    const own = (main(after).own - main(before).own) / ticks;
    const reaped = (main(after).reaped - main(before).reaped) / ticks;
    const daemonCpu = daemon ? (treeTicks(after, daemon) - treeTicks(before, daemon)) / ticks : null;
    return { seconds, program, own, reaped, daemon: daemonCpu, calls: countS > 0 ? await countCalls(child.pid, home) : null };
  } finally {
    stopChurn();
    try { process.kill(-child.pid, 'SIGKILL'); } catch {}
    await sleep(500);
    rmSync(home, { recursive: true, force: true });
  }
}

function minimum(seconds) {
  const cycles = Math.round(seconds / 30);
  const daemon = daemonPid();
  const before = selfReaped();
  const daemonBefore = daemon ? treeTicks(processes(), daemon) : 0;
  for (let i = 0; i < cycles; i++) minimumCycle();
  const own = (selfReaped() - before) / ticks;
  const daemonCpu = daemon ? (treeTicks(processes(), daemon) - daemonBefore) / ticks : null;
  return { cycles, commands: own, daemon: daemonCpu };
}

const pct = (cpu, s) => `${((100 * cpu) / s).toFixed(2)}%`;

removeContainers();
try {
  createContainers();
  const idle = await idleWindow();
  const min = minimum(idle.seconds);
  const line = [
    `engine ${engine}`, `sandboxes ${count}`, `idle ${idle.seconds.toFixed(0)} s`,
    `other containers ${churnS ? `changing every ${churnS} s` : 'none'}`,
    `program tree ${idle.program.toFixed(2)} CPU s (${pct(idle.program, idle.seconds)}: main process ` +
      `${idle.own.toFixed(2)}, its reaped engine commands ${idle.reaped.toFixed(2)}, ` +
      `web view ${(idle.program - idle.own - idle.reaped).toFixed(2)})`,
    `daemon ${idle.daemon === null ? 'none' : `${idle.daemon.toFixed(2)} CPU s (${pct(idle.daemon, idle.seconds)})`}`,
    `minimum ${min.cycles} cycles ${min.commands.toFixed(2)} CPU s (${pct(min.commands, idle.seconds)})`,
    `minimum daemon ${min.daemon === null ? 'none' : `${min.daemon.toFixed(2)} CPU s (${pct(min.daemon, idle.seconds)})`}`,
  ];
  console.log(line.join('; '));
  if (idle.calls) console.log(`engine calls in ${countS} s: ${JSON.stringify(idle.calls)}`);
} finally {
  removeContainers();
}
