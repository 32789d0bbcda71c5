// The launcher's figures, measured in one run beside a plain reference (see
// run.sh, which builds everything, starts the demo server and the display).

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  PLAY_RED,
  clockTicks,
  cpuOver,
  findWindows,
  focusWindow,
  grab,
  isViewable,
  plainWindow,
  processTree,
  readStat,
  share,
  sleep,
  startWindowManager,
  waitFor,
  within,
  xdotool,
} from "../../tests/e2e/lib.mjs";
import { startServer } from "../../frontend/e2e/server.mjs";

const need = (n) => process.env[n] ?? (() => { throw new Error(`${n} is not set: run bench/launcher/run.sh`); })();
const LAUNCHER = need("BENCH_LAUNCHER");
const PROBE = need("BENCH_PROBE");
const WORK = need("BENCH_WORK");
const DIST = need("BENCH_DIST");
const CLIENT = need("BENCH_CLIENT");
const RUNS = Number(process.env.RUNS ?? 5);
const IDLE_S = Number(process.env.IDLE_S ?? 30);
const IDLE_RUNS = Number(process.env.IDLE_RUNS ?? 3);
const SETTLE_MS = 5000;
// BENCH_TRACE: a file that gets the measuring build's every output line of
// part 4, each after the wall-clock time (ms) it arrived at, and the PLAY press.
const TRACE = process.env.BENCH_TRACE;
// The parts to run (1 first paint, 2 idle CPU and memory, 2b minimised, 5
// the launcher while the player is elsewhere, 4 frame rate; all by default),
// and "p", which finds what the idle page's CPU
// is made of: the measuring build with one part of the look turned off at a
// time (PROFILE: a file of "name<TAB>style sheet" lines, instead of the
// table below).
const PARTS = new Set((process.env.PARTS ?? "1,2,2b,5,4").split(","));

// Both windows open at the screen's (200, 100): the launcher centres its
// 1200 x 800 window on the 1600 x 1000 screen, Chromium is told to. This part
// of the screen holds PLAY in both.
const PAINT_REGION = { x: 800, y: 600, w: 500, h: 400 };
const PLAY_ON_SCREEN = { x: 200 + 835, y: 100 + 680 };

// ---- processes ----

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

/** Hard links of every file below `from` in `to`: the client in place, without copying its gigabytes. */
function linkTree(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const e of fs.readdirSync(from, { withFileTypes: true })) {
    if (e.isDirectory()) linkTree(path.join(from, e.name), path.join(to, e.name));
    else fs.linkSync(path.join(from, e.name), path.join(to, e.name));
  }
}

/** A fresh player's folder: the launcher, its data and profile folders; with `client`, the client up to date. */
function fresh(name, exe, { client = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tarnwick-bench-${name}-`));
  for (const d of ["local", "roaming"]) fs.mkdirSync(path.join(dir, d));
  if (client) linkTree(CLIENT, path.join(dir, "client"));
  const copy = path.join(dir, path.basename(exe));
  fs.copyFileSync(exe, copy);
  fs.chmodSync(copy, 0o755);
  return { dir, exe: copy };
}

function startLauncher(exe, stdout = "ignore", extraEnv = {}, { client = false } = {}) {
  const f = fresh("launcher", exe, { client });
  const p = spawn(f.exe, [], {
    cwd: f.dir,
    env: { ...process.env, ...extraEnv, LOCALAPPDATA: path.join(f.dir, "local"), APPDATA: path.join(f.dir, "roaming") },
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
  const pids = processTree(run.proc.pid).map((s) => s.pid);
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

/** The window of a launcher or Chromium run: both carry the page's title. */
async function windowOf(run) {
  return waitFor(
    "the window",
    async () => (await findWindows("^Vellari Tarnwick Launcher$", ["--pid", String(run.proc.pid)]))[0],
    { timeout: 30000 },
  );
}

/** Waits for the page's first paint: PLAY's red in the window. */
const painted = () =>
  waitFor("the painted page", async () => share(await grab("root", PAINT_REGION), PLAY_RED) > 0.1, {
    timeout: 30000,
    every: 50,
  });

/**
 * CPU and memory of a run's processes over IDLE_S, from SETTLE_MS after the
 * first paint, its window given the keyboard focus first (as a desktop gives
 * a new window); with `minimise`, the window is iconified then (through the
 * window manager, as a player's minimise button or task bar would); with
 * `elsewhere`, that function takes the player elsewhere first and gives the
 * processes not to count and what puts things back.
 */
async function idle(run, { minimise = false, elsewhere = null } = {}) {
  await painted();
  const wid = await windowOf(run);
  await focusWindow(wid);
  if (minimise) {
    await xdotool("windowminimize", "--sync", wid);
    if (await isViewable(wid)) throw new Error("the window is still shown after minimising it");
  }
  const away = elsewhere ? await elsewhere(run) : { exclude: [], undo: async () => {} };
  try {
    await sleep(SETTLE_MS);
    return await measureIdle(run, away.exclude);
  } finally {
    await away.undo();
  }
}

async function measureIdle(run, exclude) {
  const xvfb = xvfbPid();
  const xBefore = xvfb ? readStat(xvfb).ticks : 0;
  const cpu = await cpuOver(run.proc.pid, IDLE_S * 1000, exclude);
  const xAfter = xvfb ? readStat(xvfb).ticks : 0;
  const mem = {};
  for (const s of cpu.processes) {
    const m = memory(s.pid);
    mem[s.comm] ??= { rss: 0, pss: 0, n: 0 };
    mem[s.comm].rss += m.rss;
    mem[s.comm].pss += m.pss;
    mem[s.comm].n++;
  }
  return {
    cpu: cpu.total,
    kinds: Object.entries(cpu.byName).map(([k, v]) => `${k} ${v.toFixed(1)} %`),
    xvfb: (100 * (xAfter - xBefore)) / clockTicks() / IDLE_S,
    mem,
  };
}

async function measured(start, opts) {
  const run = start();
  try {
    return await idle(run, opts);
  } finally {
    await stop(run);
  }
}

/** IDLE_RUNS measurements of each, launcher and Chromium taking turns so that both see the same load. */
async function idleSeries(pageURL, opts) {
  const launcher = [];
  const chromium = [];
  for (let i = 0; i < IDLE_RUNS; i++) {
    launcher.push(await measured(() => startLauncher(LAUNCHER), opts));
    chromium.push(await measured(() => startChromium(pageURL), opts));
  }
  return { launcher, chromium };
}

/** The median run, and the median with the range of all runs. */
function cpuSummary(runs) {
  const sorted = [...runs].sort((a, b) => a.cpu - b.cpu);
  const mid = sorted[Math.floor(sorted.length / 2)];
  const range = runs.length > 1 ? ` (${sorted[0].cpu.toFixed(1)}–${sorted.at(-1).cpu.toFixed(1)})` : "";
  return { mid, text: `${mid.cpu.toFixed(1)} %${range}` };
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

/** Starts the measuring build and collects its reports (and the update's end) as they arrive. */
function startProbe() {
  const run = startLauncher(PROBE, "pipe");
  const seen = { reports: [], completedAt: null };
  let buffered = "";
  run.proc.stdout.on("data", (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf("\n")) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      const m = line.match(/^bench (\S+) (.*)$/);
      if (m) seen.reports.push({ at: performance.now(), ...JSON.parse(m[2]) });
      else if (line.startsWith("Update completed in:")) seen.completedAt = performance.now();
      if (TRACE) fs.appendFileSync(TRACE, `${Date.now()} ${line}\n`);
    }
  });
  return { run, seen };
}

const rate = (r) => (1000 * r.frames) / r.ms;
const PLAY_AFTER_PAINT_MS = 6000;

async function framesDuringDownload() {
  const { run, seen } = startProbe();
  const reports = seen.reports;
  let paintedAt;
  try {
    await painted();
    paintedAt = performance.now();
    // Focused, as a player's new window is: otherwise the page rests after 10 s.
    await focusWindow(await windowOf(run));
    await sleep(PLAY_AFTER_PAINT_MS);
    const pressedAt = performance.now();
    if (TRACE) fs.appendFileSync(TRACE, `${Date.now()} PLAY pressed\n`);
    await xdotool("mousemove", "--sync", String(PLAY_ON_SCREEN.x), String(PLAY_ON_SCREEN.y), "click", "1");
    await xdotool("mousemove", "5", "5");
    await waitFor("the download's end", () => seen.completedAt !== null, { timeout: 300000, every: 200 });
    await sleep(1000);
    await waitFor("the game", async () => (await findWindows("^Vellari Tarnwick$")).length > 0, { timeout: 30000 });
    for (const w of await findWindows("^Vellari Tarnwick$")) process.kill(Number(await xdotool("getwindowpid", w)));

    const fps = (rs) => (1000 * rs.reduce((a, r) => a + r.frames, 0)) / rs.reduce((a, r) => a + r.ms, 0);
    const idleReports = reports.filter((r) => r.at < pressedAt && r.at > pressedAt - 4000);
    const busy = reports.filter((r) => r.events > 0);
    const inner = busy.slice(1, -1); // the first and last half-seconds are partly idle
    const measured = inner.length ? inner : busy;
    const seconds = (busy.at(-1).at - busy[0].at) / 1000 + 0.5;
    const bytes = fs
      .readdirSync(path.join(CLIENT, "data"))
      .reduce((a, f) => a + fs.statSync(path.join(CLIENT, "data", f)).size, 0);
    return {
      idle: fps(idleReports),
      download: fps(measured),
      worst: Math.min(...measured.map(rate)),
      series: busy.map((r) => rate(r).toFixed(0)),
      measuredSeries: measured.map((r) => rate(r).toFixed(0)),
      // When each measured half-second ended, counted from the first paint.
      offsets: measured.map((r) => r.at - paintedAt),
      events: measured.reduce((a, r) => a + r.events, 0) / Math.max(1, seconds),
      seconds,
      mbps: bytes / 1e6 / seconds,
      rates: [...new Set(reports.flatMap((r) => r.rates ?? []))],
    };
  } finally {
    await stop(run);
  }
}

/**
 * The same half-seconds of the battle without a download: its battles follow
 * a fixed sequence and PLAY comes at a fixed time after the first paint, so a
 * dear moment of the battle itself falls at the same place in every run.
 */
async function framesWithoutDownload(offsets) {
  const { run, seen } = startProbe();
  try {
    await painted();
    const paintedAt = performance.now();
    await focusWindow(await windowOf(run));
    await sleep(offsets.at(-1) + 1000);
    const near = (o) =>
      seen.reports.reduce((best, r) =>
        Math.abs(r.at - paintedAt - o) < Math.abs(best.at - paintedAt - o) ? r : best,
      );
    const same = offsets.map(near);
    return { worst: Math.min(...same.map(rate)), series: same.map((r) => rate(r).toFixed(0)) };
  } finally {
    await stop(run);
  }
}

// ---- the run ----

const out = (s) => console.log(s);
const cpuModel = fs.readFileSync("/proc/cpuinfo", "utf8").match(/^model name\s*:\s*(.*)$/m)?.[1] ?? "unknown";
out(`launcher figures: ${os.cpus().length} cores (${cpuModel}), ${(os.totalmem() / 2 ** 30).toFixed(0)} GiB,`);
out(`Xvfb ${process.env.DISPLAY} 1600x1000x24 without a window manager (but in 2b), software rendering`);

async function firstPaint(pageURL) {
  // One of each first (caches warm for both), then alternating runs.
  await timeToPaint(() => startLauncher(LAUNCHER));
  await timeToPaint(() => startChromium(pageURL));
  const launcherPaint = [];
  const chromiumPaint = [];
  for (let i = 0; i < RUNS; i++) {
    launcherPaint.push(await timeToPaint(() => startLauncher(LAUNCHER)));
    chromiumPaint.push(await timeToPaint(() => startChromium(pageURL)));
  }
  const range = (xs) => `median ${fmt(median(xs))} (${xs.map((x) => (x / 1000).toFixed(2)).join(", ")})`;
  out(`1. first painted page, process start to PLAY on screen, ${RUNS} runs each:`);
  out(`      launcher          ${range(launcherPaint)}`);
  out(`      Chromium --app    ${range(chromiumPaint)}   (same page, same display, no bridge)`);
}

async function idleVisible(pageURL) {
  const runs = await idleSeries(pageURL);
  const l = cpuSummary(runs.launcher);
  const c = cpuSummary(runs.chromium);
  out(`2. CPU while idle with the battle running, ${IDLE_S} s, in % of one core, median (range) of ${IDLE_RUNS} runs each:`);
  out(`      launcher + WebKit children  ${l.text}  [median run: ${l.mid.kinds.join(", ")}]; Xvfb ${l.mid.xvfb.toFixed(1)} %`);
  out(`      Chromium --app (all procs)  ${c.text}; Xvfb ${c.mid.xvfb.toFixed(1)} %`);
  out(`3. memory after ${IDLE_S} s idle (median run):`);
  out(`    launcher:`);
  memoryLines(l.mid.mem).forEach(out);
  out(`    Chromium --app:`);
  memoryLines(c.mid.mem).forEach(out);
}

async function idleMinimised(pageURL) {
  // Iconifying needs a window manager; only this part has one.
  const stopWM = await startWindowManager();
  let runs;
  try {
    runs = await idleSeries(pageURL, { minimise: true });
  } finally {
    await stopWM();
  }
  const l = cpuSummary(runs.launcher);
  const c = cpuSummary(runs.chromium);
  out(`2b. CPU while minimised (twm iconifies the window), ${IDLE_S} s, ${IDLE_RUNS} runs each:`);
  out(`      launcher + WebKit children  ${l.text}  [median run: ${l.mid.kinds.join(", ")}]; Xvfb ${l.mid.xvfb.toFixed(1)} %`);
  out(`      Chromium --app (all procs)  ${c.text}; Xvfb ${c.mid.xvfb.toFixed(1)} %`);
}

// ---- 5. the launcher while the player is elsewhere ----

/** Another window beside the launcher (covering none of it) takes the focus; the page rests 10 s later. */
async function focusElsewhere() {
  const other = await plainWindow("tarnwick-bench-other", { x: 0, y: 0, w: 150, h: 60 });
  await other.focus();
  await sleep(10000);
  return { exclude: [], undo: () => other.stop() };
}

/** PLAY with the client up to date: the stand-in game starts beside the launcher and gets the focus. */
async function gameRunning() {
  await xdotool("mousemove", "--sync", String(PLAY_ON_SCREEN.x), String(PLAY_ON_SCREEN.y), "click", "1");
  await xdotool("mousemove", "5", "5");
  const game = await waitFor("the game's window", async () => (await findWindows("^Vellari Tarnwick$"))[0], {
    timeout: 120000,
    every: 200,
  });
  const pid = Number(await xdotool("getwindowpid", game));
  await focusWindow(game);
  return {
    // The game's own processor time is not the launcher's.
    exclude: [pid],
    undo: async () => {
      try {
        process.kill(pid);
      } catch {
        // gone already
      }
    },
  };
}

/** GTK's settings file with animations off, as GNOME's reduced animations set them. */
function reducedMotionConfig() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-bench-gtk-"));
  fs.mkdirSync(path.join(dir, "gtk-3.0"));
  fs.writeFileSync(path.join(dir, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  return dir;
}

async function elsewhere(pageURL) {
  const gtk = reducedMotionConfig();
  const cases = [
    ["focused and visible", () => measured(() => startLauncher(LAUNCHER))],
    ["unfocused after 10 s", () => measured(() => startLauncher(LAUNCHER), { elsewhere: focusElsewhere })],
    [
      "game running (game focused)",
      () => measured(() => startLauncher(LAUNCHER, "ignore", {}, { client: true }), { elsewhere: gameRunning }),
    ],
    [
      "minimised",
      async () => {
        // Iconifying needs a window manager; only this case has one.
        const stopWM = await startWindowManager();
        try {
          return await measured(() => startLauncher(LAUNCHER), { minimise: true });
        } finally {
          await stopWM();
        }
      },
    ],
    ["reduced motion (focused)", () => measured(() => startLauncher(LAUNCHER, "ignore", { XDG_CONFIG_HOME: gtk }))],
    ["Chromium --app, visible", () => measured(() => startChromium(pageURL))],
  ];
  const runs = new Map(cases.map(([name]) => [name, []]));
  try {
    // Taking turns, so that every case sees the same load.
    for (let i = 0; i < IDLE_RUNS; i++) for (const [name, run] of cases) runs.get(name).push(await run());
  } finally {
    fs.rmSync(gtk, { recursive: true, force: true });
  }
  out(`5. CPU while the player is elsewhere, ${IDLE_S} s each from ${SETTLE_MS / 1000} s after it, in % of one core,`);
  out(`   median (range) of ${IDLE_RUNS} runs, launcher + WebKit children (goal: the 2nd to 4th at most 2 %):`);
  for (const [name] of cases) {
    const r = cpuSummary(runs.get(name));
    out(`      ${name.padEnd(28)} ${r.text.padEnd(18)} [${r.mid.kinds.join(", ")}]; Xvfb ${r.mid.xvfb.toFixed(1)} %`);
  }
}

const VARIANTS = process.env.PROFILE
  ? fs
      .readFileSync(process.env.PROFILE, "utf8")
      .split("\n")
      .filter((l) => l.includes("\t"))
      .map((l) => l.split("\t"))
  : [
      ["as shipped", ""],
      ["no PLAY highlight", ".ar-shine { display: none }"],
      ["no battle stage", ".bt-stage { display: none }"],
      ["no background layers", ".ar-speed, .ar-slash, .ar-slash-line { display: none }"],
      ["nothing moves", "*, *::before, *::after { animation: none !important } .bt-stage { display: none }"],
    ];

async function profile() {
  out(`p. what the idle page costs: the measuring build without its frame counter, ${IDLE_S} s each, ${IDLE_RUNS} runs:`);
  for (const [name, style] of VARIANTS) {
    const runs = [];
    for (let i = 0; i < IDLE_RUNS; i++) {
      runs.push(await measured(() => startLauncher(PROBE, "ignore", { BENCH_FRAMES: "0", BENCH_STYLE: style })));
    }
    const r = cpuSummary(runs);
    out(`      ${name.padEnd(28)} ${r.text}  [${r.mid.kinds.join(", ")}]; Xvfb ${r.mid.xvfb.toFixed(1)} %`);
  }
}

async function frameRate() {
  const f = await framesDuringDownload();
  const alone = await framesWithoutDownload(f.offsets);
  out(`4. page frame rate (requestAnimationFrame), measuring build:`);
  out(`      idle, battle running         ${f.idle.toFixed(1)} fps`);
  // What the page asked its animations to be drawn at ("auto": the display's rate).
  out(`      animations drawn at          ${f.rates.join(", ") || "-"}`);
  out(
    `      during the download          ${f.download.toFixed(1)} fps (worst half-second ${f.worst.toFixed(1)} fps); ` +
      `${f.seconds.toFixed(1)} s at ${f.mbps.toFixed(0)} MB/s, ${f.events.toFixed(0)} progress events/s`,
  );
  // Where in the download the slow half-seconds fall (first and last are partly idle).
  out(`      each half-second (fps)       ${f.series.join(" ")}`);
  // The same moments of the battle in a run without PLAY: what the page costs there by itself.
  out(`      the measured half-seconds    ${f.measuredSeries.join(" ")}`);
  out(`      ... without a download       ${alone.series.join(" ")} (worst ${alone.worst.toFixed(1)} fps)`);
}

const page = await startServer(DIST);
try {
  if (PARTS.has("1")) await firstPaint(page.url);
  if (PARTS.has("2")) await idleVisible(page.url);
  if (PARTS.has("2b")) await idleMinimised(page.url);
  if (PARTS.has("5")) await elsewhere(page.url);
  if (PARTS.has("4")) await frameRate();
  if (PARTS.has("p")) await profile();
} finally {
  await page.close();
}
