// Helpers of the end-to-end tests: a player's copy of the launcher in a run
// folder of its own, its window found and driven with real pointer events,
// screenshots read as pixels, and the demo web server stopped and started.
// tests/e2e/run.sh sets the E2E_* variables and the display.

import assert from "node:assert/strict";
import { spawn, execFile, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run the tests through tests/e2e/run.sh`);
  return v;
}

const readers = {
  launcher: () => need("E2E_LAUNCHER"),
  // The launcher with the page probe (bench/launcher/probe.js), which reports the page's rest.
  probeLauncher: () => need("E2E_PROBE_LAUNCHER"),
  url: () => need("E2E_URL"),
  serverDir: () => need("E2E_SERVER_DIR"),
  demoServer: () => need("E2E_DEMO_SERVER"),
  client: () => need("E2E_CLIENT"),
  artifacts: () => need("E2E_ARTIFACTS"),
  startArgs: () => need("E2E_START_ARGS").split("\n").filter(Boolean),
  // The same launcher built with the public key that signs the site's documents.
  signedLauncher: () => need("E2E_SIGNED_LAUNCHER"),
  publish: () => need("E2E_PUBLISH"),
  signingKey: () => need("E2E_SIGNING_KEY"),
};
/** The run's settings, each read when first used (the benchmark needs only some). */
export const env = new Proxy({}, { get: (_, key) => readers[key]?.() });

// Places of the page's layout, in window pixels (the page fills the window).
// The command block: left 724, top 584, 452 x 192, two columns 10 apart.
export const layout = {
  play: { x: 724, y: 584, w: 221, h: 192 },
  ranking: { x: 955, y: 584, w: 221, h: 91 },
  discord: { x: 955, y: 685, w: 221, h: 91 },
  // The client panel: left 744, top 404, 400 wide; its height follows its content.
  client: { x: 744, y: 404, w: 400, h: 150 },
  // The header's right group, from the right edge: 12 padding, close 36, gap 4,
  // minimise 36, gap 4, 12 margin, English flag 36, gap 6, Polish flag 36;
  // all centred in the 48-pixel strip.
  close: { x: 1152, y: 8, w: 36, h: 32 },
  minimise: { x: 1112, y: 8, w: 36, h: 32 },
  flagEn: { x: 1060, y: 11, w: 36, h: 27 },
  flagPl: { x: 1018, y: 11, w: 36, h: 27 },
  // The header's empty middle: only the drag region.
  headerMiddle: { x: 400, y: 8, w: 400, h: 32 },
  // First news line: the panel's padding (18 + 3 border), its title row, then the list.
  firstNews: { x: 48, y: 652, w: 400, h: 20 },
  // The battle stage below the header and above the bottom panels.
  stage: { x: 0, y: 48, w: 1200, h: 536 },
  // Where the creatures stand: feet at (300, 532) and (905, 328), at most
  // 210 and 160 high.
  playerSlot: { x: 140, y: 300, w: 320, h: 240 },
  foeSlot: { x: 760, y: 120, w: 290, h: 220 },
};

export const center = (r) => ({ x: r.x + Math.round(r.w / 2), y: r.y + Math.round(r.h / 2) });

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The promise's value, or null after ms; leaves no timer behind. */
export function within(promise, ms) {
  let timer;
  return Promise.race([promise, new Promise((r) => (timer = setTimeout(() => r(null), ms)))]).finally(() =>
    clearTimeout(timer),
  );
}

/** Polls `probe` until it returns a truthy value or the deadline passes. */
export async function waitFor(what, probe, { timeout = 15000, every = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${what} (last: ${last})`);
    await sleep(every);
  }
}

export async function xdotool(...args) {
  const { stdout } = await run("xdotool", args);
  return stdout.trim();
}

/** Window ids whose title matches the regular expression; empty when none. */
export async function findWindows(nameRegex, extra = []) {
  try {
    return (await xdotool("search", "--onlyvisible", ...extra, "--name", nameRegex)).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

export async function windowGeometry(wid) {
  const out = await xdotool("getwindowgeometry", "--shell", wid);
  const v = Object.fromEntries(out.split("\n").map((l) => l.split("=")));
  return { x: Number(v.X), y: Number(v.Y), w: Number(v.WIDTH), h: Number(v.HEIGHT) };
}

// ---- processes ----

let clockTick = 0;
/** Clock ticks a second, the unit of /proc/PID/stat's CPU times. */
export function clockTicks() {
  clockTick ||= Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
  return clockTick;
}

/** A process's name, parent and CPU time so far (user + system, in clock ticks); null once it is gone. */
export function readStat(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = s.lastIndexOf(")");
    const f = s.slice(close + 2).split(" ");
    return { pid, comm: s.slice(s.indexOf("(") + 1, close), ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null;
  }
}

/** The process and all its descendants, but for those of `exclude` (pids) and theirs. */
export function processTree(root, exclude = []) {
  const all = fs
    .readdirSync("/proc")
    .filter((d) => /^\d+$/.test(d))
    .map((d) => readStat(Number(d)))
    .filter(Boolean);
  const out = [];
  const queue = [root];
  while (queue.length) {
    const p = queue.shift();
    if (exclude.includes(p)) continue;
    const st = all.find((s) => s.pid === p);
    if (!st) continue;
    out.push(st);
    for (const c of all) if (c.ppid === p) queue.push(c.pid);
  }
  return out;
}

/**
 * The CPU that a process and its descendants (but for `exclude` and theirs)
 * use over `ms`, in % of one core: all together and by process name. A
 * process that ends meanwhile counts with what it had used at the start.
 */
export async function cpuOver(root, ms, exclude = []) {
  const before = new Map(processTree(root, exclude).map((s) => [s.pid, s.ticks]));
  await sleep(ms);
  const after = processTree(root, exclude);
  const pct = (ticks) => (100 * ticks) / clockTicks() / (ms / 1000);
  const byName = {};
  let total = 0;
  for (const s of after) {
    const d = s.ticks - (before.get(s.pid) ?? 0);
    total += d;
    byName[s.comm] = (byName[s.comm] ?? 0) + pct(d);
  }
  return { total: pct(total), byName, processes: after };
}

// ---- the page's rest, as the probe build reports it ----

/** How long a resting page must show no motion at all for the tests. */
export const STILL_MS = 3000;
// A transition under way when the rest began (a creature fading, at most
// 0.7 s) runs to its end: the still time is counted from this long after.
const SETTLE_MS = 1000;

/**
 * Waits until the page rests, then asserts that for STILL_MS nothing on it
 * moves: every report says paused, with no running animation and no change
 * to the battle stage (each sprite step, entrance or effect is one).
 */
export async function assertRests(player, what, { timeout = 15000 } = {}) {
  const seen = player.reports().length;
  const at = await waitFor(
    `the page resting (${what})`,
    () => {
      const i = player.reports().findIndex((r, k) => k >= seen && r.paused);
      return i >= 0 ? { i } : null;
    },
    { timeout },
  );
  const still = await waitFor(
    `${STILL_MS} ms of reports from the resting page (${what})`,
    () => {
      const rs = player.reports().slice(at.i);
      const from = rs[0].at + SETTLE_MS;
      // Each report counts the stage changes since the one before it.
      const counted = rs.filter((r, k) => k > 0 && rs[k - 1].at >= from);
      return counted.length && counted.at(-1).at - from >= STILL_MS ? { all: rs, counted } : null;
    },
    { timeout: SETTLE_MS + STILL_MS + 10000 },
  );
  for (const r of still.all) assert.ok(r.paused, `${what}: the page played on by itself (${JSON.stringify(r)})`);
  for (const r of still.counted) {
    const line = JSON.stringify(r);
    assert.equal(r.running, 0, `${what}: animations ran while resting (${line})`);
    assert.equal(r.stageChanges, 0, `${what}: the battle stage changed while resting (${line})`);
  }
}

/** Waits until the page plays: a report not paused, with running animations and a changing stage. */
export async function assertPlaysOn(player, what, { timeout = 15000 } = {}) {
  const seen = player.reports().length;
  await waitFor(
    `the page playing on (${what})`,
    () => player.reports().slice(seen).some((r) => !r.paused && r.running > 0 && r.stageChanges > 0),
    { timeout },
  );
}

/** Waits until two pictures of the stage a little apart differ: the creatures step their frames a few times a second. */
export async function battleGoesOn(player) {
  await waitFor(
    "the battle going on",
    async () => {
      const a = await player.grab(layout.stage);
      await sleep(700);
      return difference(a, await player.grab(layout.stage)) > 0.001;
    },
    { timeout: 15000, every: 0 },
  );
}

// ---- other windows ----

/**
 * A plain X window (xmessage) at x, y of size w x h, above the others;
 * without a window manager X places it where it asks.
 */
export async function plainWindow(title, { x, y, w, h }) {
  const p = spawn("xmessage", ["-title", title, "-geometry", `${w}x${h}+${x}+${y}`, title], {
    stdio: "ignore",
    env: { ...process.env, LANG: "C", LC_ALL: "C" },
  });
  p.on("error", () => {});
  const exited = new Promise((r) => p.on("exit", r));
  const wid = await waitFor(
    `the window ${title}`,
    async () => {
      if (p.exitCode !== null) throw new Error("xmessage ended (is it installed? scripts/install-deps.sh)");
      return (await findWindows(`^${title}$`))[0];
    },
    { timeout: 10000 },
  );
  return {
    wid,
    async moveTo(nx, ny) {
      await xdotool("windowmove", "--sync", wid, String(nx), String(ny));
    },
    async unmap() {
      await xdotool("windowunmap", "--sync", wid);
    },
    async focus() {
      await focusWindow(wid);
    },
    async stop() {
      if (p.exitCode === null && p.signalCode === null) p.kill("SIGTERM");
      await within(exited, 5000);
    },
  };
}

/** Gives the window the keyboard focus, as a window manager does for the window a player clicks. */
export async function focusWindow(wid) {
  await xdotool("windowfocus", "--sync", wid);
}

// ---- the window manager ----

// twm as a player's desktop would have it for our purpose: no title bars or
// borders (the window keeps its place and size), new windows placed where
// they ask, and an iconified window simply unmapped. Its default fonts are
// often missing from a bare Xvfb; the server's built-in "fixed" always exists.
const TWM_CONFIG = `TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
NoTitle
BorderWidth 0
RandomPlacement
UsePPosition "on"
IconifyByUnmapping
NoGrabServer
`;

/**
 * A small window manager (twm) on the display, for what only a window
 * manager does: iconify a window. The tests and the benchmark run without one
 * otherwise, so it is started only around the part that needs it. Resolves to
 * its stop function once it manages the screen.
 */
export async function startWindowManager() {
  const config = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-twm-")), "twmrc");
  fs.writeFileSync(config, TWM_CONFIG);
  const wm = spawn("twm", ["-f", config], { stdio: "ignore", env: { ...process.env, LANG: "C", LC_ALL: "C" } });
  const exited = new Promise((r) => wm.on("exit", r));
  wm.on("error", () => {});
  const stop = async () => {
    if (wm.exitCode === null && wm.signalCode === null) wm.kill("SIGTERM");
    await within(exited, 5000);
    fs.rmSync(path.dirname(config), { recursive: true, force: true });
  };
  try {
    // twm marks the root window with its colour property once it runs.
    await waitFor(
      "the window manager",
      async () => {
        if (wm.exitCode !== null) throw new Error("twm ended (is it installed? scripts/install-deps.sh)");
        const { stdout } = await run("xprop", ["-root", "_MIT_PRIORITY_COLORS"]);
        return !/not found/.test(stdout);
      },
      { timeout: 10000, every: 100 },
    );
  } catch (err) {
    await stop();
    throw err;
  }
  return stop;
}

/** Whether X shows the window: its map state is IsViewable. */
export async function isViewable(wid) {
  const { stdout } = await run("xwininfo", ["-id", wid]);
  return /Map State:\s+IsViewable/.test(stdout);
}

// ---- pictures ----

/** A screenshot of a window region as RGB pixels (through a PPM from import). */
export async function grab(wid, r) {
  const args = ["-window", wid];
  if (r) args.push("-crop", `${r.w}x${r.h}+${r.x}+${r.y}`, "+repage");
  args.push("-depth", "8", "ppm:-");
  const { stdout } = await run("import", args, { encoding: "buffer", maxBuffer: 64 << 20 });
  return parsePPM(stdout);
}

function parsePPM(buf) {
  // "P6\n<w> <h>\n<max>\n" then the pixels.
  const fields = [];
  let i = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(buf[i]))) i++;
    let s = "";
    while (!/\s/.test(String.fromCharCode(buf[i]))) s += String.fromCharCode(buf[i++]);
    fields.push(s);
  }
  if (fields[0] !== "P6" || fields[3] !== "255") throw new Error(`unexpected picture header ${fields}`);
  const w = Number(fields[1]);
  const h = Number(fields[2]);
  return { w, h, data: buf.subarray(i + 1, i + 1 + w * h * 3) };
}

export function crop(img, r) {
  const data = Buffer.alloc(r.w * r.h * 3);
  for (let y = 0; y < r.h; y++) {
    img.data.copy(data, y * r.w * 3, ((r.y + y) * img.w + r.x) * 3, ((r.y + y) * img.w + r.x + r.w) * 3);
  }
  return { w: r.w, h: r.h, data };
}

/**
 * The share of pixels that differ by more than `tol` in some channel. 64
 * ignores the PLAY button's sweeping highlight (white at 18 %) but not text,
 * the disabled look or another label.
 */
export function difference(a, b, tol = 64) {
  if (a.w !== b.w || a.h !== b.h) throw new Error("pictures of different sizes");
  let n = 0;
  for (let i = 0; i < a.data.length; i += 3) {
    if (
      Math.abs(a.data[i] - b.data[i]) > tol ||
      Math.abs(a.data[i + 1] - b.data[i + 1]) > tol ||
      Math.abs(a.data[i + 2] - b.data[i + 2]) > tol
    ) {
      n++;
    }
  }
  return n / (a.w * a.h);
}

export const SAME = 0.005; // below: the same look
export const DIFFERENT = 0.02; // above: another look

/** The share of pixels close to a colour (each channel within tol). */
export function share(img, [r, g, b], tol = 24) {
  let n = 0;
  for (let i = 0; i < img.data.length; i += 3) {
    if (Math.abs(img.data[i] - r) <= tol && Math.abs(img.data[i + 1] - g) <= tol && Math.abs(img.data[i + 2] - b) <= tol) n++;
  }
  return n / (img.w * img.h);
}

export const PLAY_RED = [227, 18, 42]; // #e3122a, the PLAY button's face

/** Writes the picture as a PNG under the artifacts folder; returns the path. */
export async function save(img, name) {
  const file = path.join(env.artifacts, name.endsWith(".png") ? name : `${name}.png`);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const header = Buffer.from(`P6\n${img.w} ${img.h}\n255\n`);
  await new Promise((resolve, reject) => {
    const p = spawn("convert", ["ppm:-", `png:${file}`], { stdio: ["pipe", "ignore", "inherit"] });
    p.on("error", reject);
    p.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`convert exited ${code}`))));
    p.stdin.end(Buffer.concat([header, img.data]));
  });
  return file;
}

// ---- files ----

export function sha256(file) {
  return createHash("sha256").update(fs.readFileSync(file)).digest("hex");
}

/** Relative paths of the files below dir, sorted. */
export function listFiles(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out.push(path.relative(dir, p));
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return out.sort();
}

/** Copies the published client into dir, as a player who has it already. */
export function copyClient(dir) {
  fs.cpSync(env.client, dir, { recursive: true });
}

// ---- the demo web server ----

export async function stopServer() {
  await run(env.demoServer, ["stop", "--dir", env.serverDir]);
}

/** Starts the demo server as the run started it, plus any extra demo-server.sh options. */
export async function startServer(extra = []) {
  await run(env.demoServer, ["start", "--dir", env.serverDir, ...env.startArgs, ...extra]);
}

// ---- the game's stand-in ----

/** Ends every stand-in game window's process; returns how many there were. */
export async function killGames() {
  const wids = await findWindows("^Vellari Tarnwick$");
  for (const w of wids) {
    try {
      process.kill(Number(await xdotool("getwindowpid", w)), "SIGTERM");
    } catch {
      // gone already
    }
  }
  return wids.length;
}

/** The client folder holds exactly the published files, byte for byte. */
export function assertClientMatches(dir) {
  assert.deepEqual(listFiles(dir), listFiles(env.client));
  for (const f of listFiles(env.client)) {
    assert.equal(sha256(path.join(dir, f)), sha256(path.join(env.client, f)), `content of ${f}`);
  }
}

/** Waits for the stand-in game's window and the page's end of the flow, then ends the game. */
export async function expectGameStarted(player, idlePlay, timeout = 60000) {
  await waitFor("the game's window", async () => (await findWindows("^Vellari Tarnwick$")).length > 0, { timeout });
  // While the game it started runs, PLAY reads IN GAME: unlike its idle look,
  // and still (the page rests), where LAUNCHING's spinner turns. The game
  // stays until then: a game that ends before the launcher has seen its
  // window is a failed start.
  let last;
  let lastDiff;
  try {
    await waitFor(
      "PLAY's in-game look after the start",
      async () => {
        const before = await player.grab(layout.play);
        await new Promise((r) => setTimeout(r, 300));
        last = await player.grab(layout.play);
        lastDiff = difference(last, idlePlay);
        return lastDiff > DIFFERENT && difference(last, before) < SAME;
      },
      { timeout: 10000 },
    );
  } catch (err) {
    if (last) await save(last, `${player.name}-play-button-unexpected`);
    await player.shot("unexpected");
    err.message += ` (PLAY differs from its idle look in ${((lastDiff ?? 0) * 100).toFixed(2)} % of its pixels)`;
    throw err;
  }
  assert.ok((await killGames()) >= 1);
  // The game has ended: "launched", PLAY has its play look again (enabled, same label as idle).
  await waitFor("PLAY's play look once the game ended", async () => {
    last = await player.grab(layout.play);
    return difference(last, idlePlay) < SAME;
  });
}

// ---- the launcher ----

/**
 * A player's machine: a folder with the launcher (its client folder beside
 * it), the per-user data and profile folders, and a stand-in xdg-open first
 * on PATH that records every address the launcher hands to the desktop.
 */
export class Player {
  /**
   * `launcher`: the executable to install, by default the run's launcher;
   * `probe`: the probe build instead, whose reports `reports()` reads;
   * `environment`: variables added to the launcher's environment.
   */
  constructor(name, { launcher = env.launcher, probe = false, environment = {} } = {}) {
    this.name = name;
    if (probe) launcher = env.probeLauncher;
    // The probe without its frame counter: a frame callback alone keeps the page drawing.
    this.extraEnv = { ...(probe ? { BENCH_FRAMES: "0" } : {}), ...environment };
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), `tarnwick-e2e-${name}-`));
    this.exe = path.join(this.root, "tarnwick-launcher");
    this.clientDir = path.join(this.root, "client");
    this.local = path.join(this.root, "local");
    this.roaming = path.join(this.root, "roaming");
    this.bin = path.join(this.root, "bin");
    this.opened = path.join(this.root, "opened.txt");
    this.log = path.join(this.local, "VellariTarnwickLauncher", "launcher.log");
    for (const d of [this.local, this.roaming, this.bin]) fs.mkdirSync(d, { recursive: true });
    fs.copyFileSync(launcher, this.exe);
    fs.chmodSync(this.exe, 0o755);
    const opener = path.join(this.bin, "xdg-open");
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${this.opened}'\n`);
    fs.chmodSync(opener, 0o755);
    this.runs = 0;
    this.proc = null;
  }

  /** Starts the launcher and waits for its painted window. */
  async start() {
    this.runs++;
    this.stdout = path.join(this.root, `stdout-${this.runs}.txt`);
    const out = fs.openSync(this.stdout, "w");
    const err = fs.openSync(path.join(this.root, `stderr-${this.runs}.txt`), "w");
    // The launcher line-buffers its standard output, so the update pass's
    // lines can be read while it runs.
    const p = spawn(this.exe, [], {
      cwd: this.root,
      env: {
        ...process.env,
        ...this.extraEnv,
        LOCALAPPDATA: this.local,
        APPDATA: this.roaming,
        PATH: `${this.bin}:${process.env.PATH}`,
      },
      stdio: ["ignore", out, err],
    });
    fs.closeSync(out);
    fs.closeSync(err);
    this.startedAt = performance.now();
    this.proc = p;
    this.exited = new Promise((resolve) => p.on("exit", (code, signal) => resolve({ code, signal })));
    this.exitInfo = null;
    this.exited.then((e) => (this.exitInfo = e));
    const found = await waitFor(
      "the launcher's window",
      async () => this.exitInfo ?? (await findWindows("^Vellari Tarnwick Launcher$", ["--pid", String(p.pid)]))[0],
      { timeout: 30000 },
    );
    if (typeof found !== "string") throw new Error(`the launcher ended before its window showed: ${await this.endedWhy()}`);
    this.wid = found;
    // A player's desktop gives a new window the focus; without a window manager the test does.
    await focusWindow(this.wid);
    await this.parkPointer();
    // Painted: the PLAY button's red face is there.
    await waitFor("the first painted page", async () => share(await this.grab(layout.play), PLAY_RED) > 0.3, {
      timeout: 30000,
      every: 50,
    });
    this.paintedAt = performance.now();
    // Settled: the web fonts are in, so PLAY keeps one look between two pictures.
    let prev = await this.grab(layout.play);
    await waitFor(
      "a settled page",
      async () => {
        await sleep(250);
        const next = await this.grab(layout.play);
        const same = difference(prev, next) < SAME;
        prev = next;
        return same;
      },
      { timeout: 15000, every: 0 },
    );
    return this;
  }

  get pid() {
    return this.proc?.pid;
  }

  async origin() {
    return windowGeometry(this.wid);
  }

  grab(r) {
    return grab(this.wid, r);
  }

  async shot(name, r) {
    return save(await this.grab(r), `${this.name}-${name}`);
  }

  /** Moves the pointer off the window, so no hover look changes a picture. */
  async parkPointer() {
    await xdotool("mousemove", "--sync", "5", "5");
  }

  /** A real click at a point of the page (window coordinates). */
  async click(r) {
    const o = await this.origin();
    const c = r.w ? center(r) : r;
    await xdotool("mousemove", "--sync", String(o.x + c.x), String(o.y + c.y), "click", "1");
    await sleep(50);
    await this.parkPointer();
  }

  /** Presses at `from`, drags by (dx, dy) in steps, releases. */
  async drag(from, dx, dy) {
    const o = await this.origin();
    const x = o.x + from.x;
    const y = o.y + from.y;
    await xdotool("mousemove", "--sync", String(x), String(y), "mousedown", "1");
    await sleep(300);
    for (let i = 1; i <= 4; i++) {
      await xdotool("mousemove", String(Math.round(x + (dx * i) / 4)), String(Math.round(y + (dy * i) / 4)));
      await sleep(100);
    }
    await xdotool("mouseup", "1");
    await sleep(300);
  }

  /** The probe build's reports so far, in order (see bench/launcher/probe.js); `at`: ms since the launcher started. */
  reports() {
    return this.stdoutText()
      .split("\n")
      .map((l) => l.match(/^bench (\S+) (.*)$/))
      .filter(Boolean)
      .map((m) => ({ ...JSON.parse(m[2]), at: Number(m[1]) }));
  }

  stdoutText() {
    return fs.existsSync(this.stdout) ? fs.readFileSync(this.stdout, "utf8") : "";
  }

  logText() {
    return fs.existsSync(this.log) ? fs.readFileSync(this.log, "utf8") : "";
  }

  /** The log's messages, without their time stamps. */
  logLines() {
    return this.logText()
      .split("\n")
      .filter((l) => /^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d /.test(l))
      .map((l) => l.slice(20));
  }

  openedText() {
    return fs.existsSync(this.opened) ? fs.readFileSync(this.opened, "utf8") : "";
  }

  /** Waits for the launcher to end by itself; returns its exit code. */
  async waitExit(timeout = 15000) {
    const e = await within(this.exited, timeout);
    if (!e) throw new Error("the launcher did not end");
    this.proc = null;
    return e;
  }

  /** Ends the launcher if it still runs and keeps its log and output as artifacts. */
  async stop() {
    if (this.proc && !this.exitInfo) {
      this.proc.kill("SIGTERM");
      await within(this.exited, 5000);
      if (!this.exitInfo) this.proc.kill("SIGKILL");
    }
    this.proc = null;
    this.keepArtifacts();
  }

  keepArtifacts() {
    const dir = path.join(env.artifacts, "logs");
    fs.mkdirSync(dir, { recursive: true });
    if (fs.existsSync(this.log)) fs.copyFileSync(this.log, path.join(dir, `${this.name}-launcher.log`));
    for (let i = 1; i <= this.runs; i++) {
      const f = path.join(this.root, `stdout-${i}.txt`);
      if (fs.existsSync(f)) fs.copyFileSync(f, path.join(dir, `${this.name}-stdout-${i}.txt`));
    }
  }

  /** What a launcher that ended at start said, and whether the display still answers. */
  async endedWhy() {
    const stderr = fs.readFileSync(path.join(this.root, `stderr-${this.runs}.txt`), "utf8").trim();
    let display;
    try {
      await run("xdpyinfo", [], { timeout: 5000 });
      display = "answers";
    } catch (err) {
      display = `does not answer (${String(err.stderr ?? err.message).trim().split("\n")[0]})`;
    }
    return `${JSON.stringify(this.exitInfo)}, standard error ${JSON.stringify(stderr)}; display ${process.env.DISPLAY} ${display}`;
  }

  /** Stops everything and removes the player's folder. */
  async dispose() {
    await this.stop();
    await killGames();
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// ---- the site's documents and the launcher's self-update check ----

/** A file of the demo site (relative to its root), replaced for one test and put back after it; null removes it. */
export function replaceSiteFile(t, rel, content) {
  const file = path.join(env.serverDir, "site", rel);
  const before = fs.existsSync(file) ? fs.readFileSync(file) : null;
  t.after(() => {
    if (before === null) fs.rmSync(file, { force: true });
    else fs.writeFileSync(file, before);
  });
  if (content === null) fs.rmSync(file, { force: true });
  else fs.writeFileSync(file, content);
}

/** The site's launcher description, replaced for one test and put back after it. */
export function describeLauncher(t, text) {
  replaceSiteFile(t, path.join("client", "launcher.php"), text);
}

export const SELF_UPDATE_FAILED = "Self-update failed, keeping this launcher: ";

/** The self-update lines a run of the launcher wrote, once its check has ended. */
export async function checkOutcome(player, from) {
  const lines = () => player.logLines().slice(from).filter((l) => l.startsWith("Self-update"));
  await waitFor(
    "the end of the self-update check",
    () => lines().some((l) => l === "Self-update: launcher is up to date" || l.startsWith(SELF_UPDATE_FAILED)),
    { timeout: 20000 },
  );
  return lines();
}

/** The launcher still runs with its window a while after its check. */
export async function assertStillRunning(player, ms = 1500) {
  await sleep(ms);
  assert.equal(player.exitInfo, null, "the launcher keeps running");
  assert.deepEqual(
    await findWindows("^Vellari Tarnwick Launcher$", ["--pid", String(player.pid)]),
    [player.wid],
    "its window stays",
  );
}

/** Closes the launcher as a player does, so the next start finds its profile free. */
export async function close(player) {
  await player.click(layout.close);
  assert.equal((await player.waitExit()).code, 0);
}
