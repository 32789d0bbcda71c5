// The launcher's figures, measured in one run beside a plain reference (see
// run.sh, which builds everything, starts the demo server and the display).

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { PLAY_RED, findWindows, grab, share, sleep, waitFor, within, xdotool } from "../../tests/e2e/lib.mjs";
import { startServer } from "../../frontend/e2e/server.mjs";

const need = (n) => process.env[n] ?? (() => { throw new Error(`${n} is not set: run bench/launcher/run.sh`); })();
const LAUNCHER = need("BENCH_LAUNCHER");
const PROBE = need("BENCH_PROBE");
const WORK = need("BENCH_WORK");
const DIST = need("BENCH_DIST");
const CLIENT = need("BENCH_CLIENT");
const RUNS = Number(process.env.RUNS ?? 5);
const IDLE_S = Number(process.env.IDLE_S ?? 30);
const TICK = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());

// Both windows open at the screen's (200, 100): the launcher centres its
// 1200 x 800 window on the 1600 x 1000 screen, Chromium is told to. This part
// of the screen holds PLAY in both.
const PAINT_REGION = { x: 800, y: 600, w: 500, h: 400 };
const PLAY_ON_SCREEN = { x: 200 + 835, y: 100 + 680 };

// ---- processes ----

function readStat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = s.lastIndexOf(")");
    const f = s.slice(close + 2).split(" ");
    return { pid, comm: s.slice(s.indexOf("(") + 1, close), ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null;
  }
}

/** The process and all its descendants. */
function tree(root) {
  const all = fs
    .readdirSync("/proc")
    .filter((d) => /^\d+$/.test(d))
    .map((d) => readStat(Number(d)))
    .filter(Boolean);
  const out = [];
  const queue = [root];
  while (queue.length) {
    const p = queue.shift();
    const st = all.find((s) => s.pid === p);
    if (!st) continue;
    out.push(st);
    for (const c of all) if (c.ppid === p) queue.push(c.pid);
  }
  return out;
}

function memory(pid) {
  const kb = (file, key) => {
    try {
      const m = fs.readFileSync(`/proc/${pid}/${file}`, "utf8").match(new RegExp(`^${key}:\\s+(\\d+) kB`, "m"));
      return m ? Number(m[1]) : 0;
    } catch {
      return 0;
    }
  };
  return { rss: kb("status", "VmRSS"), pss: kb("smaps_rollup", "Pss") };
}

function xvfbPid() {
  const display = process.env.DISPLAY;
  for (const d of fs.readdirSync("/proc").filter((x) => /^\d+$/.test(x))) {
    try {
      const cmd = fs.readFileSync(`/proc/${d}/cmdline`, "utf8").split("\0");
      if (cmd[0].endsWith("Xvfb") && cmd[1] === display) return Number(d);
    } catch {
      // gone
    }
  }
  return null;
}

/** A fresh player's folder: the launcher, its data and profile folders. */
function fresh(name, exe) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tarnwick-bench-${name}-`));
  for (const d of ["local", "roaming"]) fs.mkdirSync(path.join(dir, d));
  const copy = path.join(dir, path.basename(exe));
  fs.copyFileSync(exe, copy);
  fs.chmodSync(copy, 0o755);
  return { dir, exe: copy };
}

function startLauncher(exe, stdout = "ignore") {
  const f = fresh("launcher", exe);
  const p = spawn(f.exe, [], {
    cwd: f.dir,
    env: { ...process.env, LOCALAPPDATA: path.join(f.dir, "local"), APPDATA: path.join(f.dir, "roaming") },
    stdio: ["ignore", stdout, "ignore"],
  });
  return { proc: p, dir: f.dir, exited: new Promise((r) => p.on("exit", r)) };
}

function startChromium(url) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-bench-chromium-"));
  const p = spawn(
    "/usr/bin/chromium",
    [
      `--app=${url}`,
      "--window-position=200,100",
      "--window-size=1200,800",
      `--user-data-dir=${dir}`,
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--password-store=basic",
    ],
    { stdio: "ignore" },
  );
  return { proc: p, dir, exited: new Promise((r) => p.on("exit", r)) };
}

/** Ends the process and waits for its whole tree to go. */
async function stop(run) {
  const pids = tree(run.proc.pid).map((s) => s.pid);
  run.proc.kill("SIGTERM");
  await within(run.exited, 10000);
  await waitFor("the child processes to end", () => pids.every((p) => !fs.existsSync(`/proc/${p}`)), {
    timeout: 10000,
  }).catch(() => pids.forEach((p) => fs.existsSync(`/proc/${p}`) && process.kill(p, "SIGKILL")));
  fs.rmSync(run.dir, { recursive: true, force: true });
}

// ---- 1. first paint ----

/** Milliseconds from spawning to PLAY's red on the screen (middle of the capture that first shows it). */
async function timeToPaint(start) {
  const t0 = performance.now();
  const run = start();
  let at = null;
  const end = t0 + 30000;
  while (at === null && performance.now() < end) {
    const before = performance.now();
    const img = await grab("root", PAINT_REGION);
    if (share(img, PLAY_RED) > 0.1) at = (before + performance.now()) / 2 - t0;
  }
  await stop(run);
  if (at === null) throw new Error("no painted page within 30 s");
  return at;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`;

// ---- 2 and 3. idle CPU and memory ----

async function idle(run, settle) {
  await waitFor("the painted page", async () => share(await grab("root", PAINT_REGION), PLAY_RED) > 0.1, {
    timeout: 30000,
    every: 50,
  });
  await sleep(settle);
  const xvfb = xvfbPid();
  const before = new Map(tree(run.proc.pid).map((s) => [s.pid, s.ticks]));
  const xBefore = xvfb ? readStat(xvfb).ticks : 0;
  await sleep(IDLE_S * 1000);
  const after = tree(run.proc.pid);
  const xAfter = xvfb ? readStat(xvfb).ticks : 0;
  const pct = (ticks) => (100 * ticks) / TICK / IDLE_S;
  const byKind = {};
  let total = 0;
  const mem = {};
  for (const s of after) {
    const d = s.ticks - (before.get(s.pid) ?? 0);
    total += d;
    byKind[s.comm] = (byKind[s.comm] ?? 0) + d;
    const m = memory(s.pid);
    mem[s.comm] ??= { rss: 0, pss: 0, n: 0 };
    mem[s.comm].rss += m.rss;
    mem[s.comm].pss += m.pss;
    mem[s.comm].n++;
  }
  return {
    cpu: pct(total),
    kinds: Object.entries(byKind).map(([k, v]) => `${k} ${pct(v).toFixed(1)} %`),
    xvfb: pct(xAfter - xBefore),
    mem,
  };
}

function memoryLines(mem) {
  const mib = (kb) => `${(kb / 1024).toFixed(0)} MiB`;
  let rss = 0;
  let pss = 0;
  const lines = Object.entries(mem).map(([k, v]) => {
    rss += v.rss;
    pss += v.pss;
    return `      ${k}${v.n > 1 ? ` (x${v.n})` : ""}: RSS ${mib(v.rss)}, PSS ${mib(v.pss)}`;
  });
  lines.push(`      total: RSS ${mib(rss)} (shared pages counted in each), PSS ${mib(pss)}`);
  return lines;
}

// ---- 4. frame rate during a download ----

async function framesDuringDownload() {
  const run = startLauncher(PROBE, "pipe");
  const reports = [];
  let completedAt = null;
  let buffered = "";
  run.proc.stdout.on("data", (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      const m = line.match(/^bench (\S+) (.*)$/);
      if (m) reports.push({ at: performance.now(), ...JSON.parse(m[2]) });
      else if (line.startsWith("Update completed in:")) completedAt = performance.now();
    }
  });
  try {
    await waitFor("the painted page", async () => share(await grab("root", PAINT_REGION), PLAY_RED) > 0.1, {
      timeout: 30000,
      every: 50,
    });
    await sleep(6000);
    const pressedAt = performance.now();
    await xdotool("mousemove", "--sync", String(PLAY_ON_SCREEN.x), String(PLAY_ON_SCREEN.y), "click", "1");
    await xdotool("mousemove", "5", "5");
    await waitFor("the download's end", () => completedAt !== null, { timeout: 300000, every: 200 });
    await sleep(1000);
    await waitFor("the game", async () => (await findWindows("^Vellari Tarnwick$")).length > 0, { timeout: 30000 });
    for (const w of await findWindows("^Vellari Tarnwick$")) process.kill(Number(await xdotool("getwindowpid", w)));

    const fps = (rs) => (1000 * rs.reduce((a, r) => a + r.frames, 0)) / rs.reduce((a, r) => a + r.ms, 0);
    const idleReports = reports.filter((r) => r.at < pressedAt && r.at > pressedAt - 4000);
    const busy = reports.filter((r) => r.events > 0);
    const inner = busy.slice(1, -1); // the first and last half-seconds are partly idle
    const seconds = (busy.at(-1).at - busy[0].at) / 1000 + 0.5;
    const bytes = fs
      .readdirSync(path.join(CLIENT, "data"))
      .reduce((a, f) => a + fs.statSync(path.join(CLIENT, "data", f)).size, 0);
    return {
      idle: fps(idleReports),
      download: fps(inner.length ? inner : busy),
      worst: Math.min(...(inner.length ? inner : busy).map((r) => (1000 * r.frames) / r.ms)),
      events: (inner.length ? inner : busy).reduce((a, r) => a + r.events, 0) / Math.max(1, seconds),
      seconds,
      mbps: bytes / 1e6 / seconds,
    };
  } finally {
    await stop(run);
  }
}

// ---- the run ----

const out = (s) => console.log(s);
const cpuModel = fs.readFileSync("/proc/cpuinfo", "utf8").match(/^model name\s*:\s*(.*)$/m)?.[1] ?? "unknown";
out(`launcher figures: ${os.cpus().length} cores (${cpuModel}), ${(os.totalmem() / 2 ** 30).toFixed(0)} GiB,`);
out(`Xvfb ${process.env.DISPLAY} 1600x1000x24 without a window manager, software rendering`);

const page = await startServer(DIST);
try {
  // 1. One of each first (caches warm for both), then alternating runs.
  await timeToPaint(() => startLauncher(LAUNCHER));
  await timeToPaint(() => startChromium(page.url));
  const launcherPaint = [];
  const chromiumPaint = [];
  for (let i = 0; i < RUNS; i++) {
    launcherPaint.push(await timeToPaint(() => startLauncher(LAUNCHER)));
    chromiumPaint.push(await timeToPaint(() => startChromium(page.url)));
  }
  const range = (xs) => `median ${fmt(median(xs))} (${xs.map((x) => (x / 1000).toFixed(2)).join(", ")})`;
  out(`1. first painted page, process start to PLAY on screen, ${RUNS} runs each:`);
  out(`      launcher          ${range(launcherPaint)}`);
  out(`      Chromium --app    ${range(chromiumPaint)}   (same page, same display, no bridge)`);

  // 2 and 3.
  const l = startLauncher(LAUNCHER);
  let li;
  try {
    li = await idle(l, 5000);
  } finally {
    await stop(l);
  }
  const c = startChromium(page.url);
  let ci;
  try {
    ci = await idle(c, 5000);
  } finally {
    await stop(c);
  }
  out(`2. CPU while idle with the battle running, ${IDLE_S} s, in % of one core:`);
  out(`      launcher + WebKit children  ${li.cpu.toFixed(1)} %  [${li.kinds.join(", ")}]; Xvfb ${li.xvfb.toFixed(1)} %`);
  out(`      Chromium --app (all procs)  ${ci.cpu.toFixed(1)} %; Xvfb ${ci.xvfb.toFixed(1)} %`);
  out(`3. memory after ${IDLE_S} s idle:`);
  out(`    launcher:`);
  memoryLines(li.mem).forEach(out);
  out(`    Chromium --app:`);
  memoryLines(ci.mem).forEach(out);

  // 4.
  const f = await framesDuringDownload();
  out(`4. page frame rate (requestAnimationFrame), measuring build:`);
  out(`      idle, battle running         ${f.idle.toFixed(1)} fps`);
  out(
    `      during the download          ${f.download.toFixed(1)} fps (worst half-second ${f.worst.toFixed(1)} fps); ` +
      `${f.seconds.toFixed(1)} s at ${f.mbps.toFixed(0)} MB/s, ${f.events.toFixed(0)} progress events/s`,
  );
} finally {
  await page.close();
}
