// A download as the player follows it: the line of bytes, speed and time
// left under the client bars shows and changes, pause keeps what was fetched,
// RESUME goes on from there, and so does a launcher started again after it
// was closed while paused. The download limit kept in the data folder slows
// the demo client (about 24 MiB) to about 12 s at 2 MB/s.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  DIFFERENT,
  PLAY_RED,
  Player,
  assertClientMatches,
  difference,
  env,
  expectGameStarted,
  layout,
  save,
  share,
  sleep,
  waitFor,
} from "./lib.mjs";

// The line under the bars: the panel's content box (764..1124) from y 533, 16 high.
const LINE = { x: 764, y: 531, w: 360, h: 20 };
// The pause control: left of the gauge, which shows "2 MB/s" here; the
// percentage beside it has a fixed width, so neither moves as it grows.
const PAUSE = { x: 975, y: 422, w: 24, h: 22 };
const LIMIT = 2_000_000;

const accessLog = () => path.join(env.serverDir, "logs", "access.log");
/** Answers 206 (the rest of a kept file) in the server's log since `from` bytes of it. */
function partialAnswers(from) {
  const text = fs.existsSync(accessLog()) ? fs.readFileSync(accessLog(), "utf8").slice(from) : "";
  return text.split("\n").filter((l) => /"GET \/client\/files\/\S+ HTTP\/[\d.]+" 206 /.test(l)).length;
}
const logSize = () => (fs.existsSync(accessLog()) ? fs.statSync(accessLog()).size : 0);

/** The parts the pause kept for a later pass, relative to the client folder. */
function keptParts(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      // A part a later pass goes on from: a resume note beside it, or, for a
      // file the server publishes a chunk index of (the demo's large archives),
      // the chunks verified from its start, which need no note.
      else if (e.name.endsWith(".part") && fs.statSync(p).size > 0) out.push(path.relative(dir, p));
    }
  };
  if (fs.existsSync(dir)) walk(dir);
  return out.sort();
}

async function pauseNow(player, idlePlay) {
  const log = player.logText().length;
  await player.click(PAUSE);
  await waitFor("the pass to end paused", () => player.logText().slice(log).includes("Update paused"), { timeout: 10000 });
  // RESUME: PLAY's face is red and enabled again, with another label than PLAY.
  await waitFor("PLAY's RESUME look", async () => {
    const now = await player.grab(layout.play);
    return share(now, PLAY_RED) > 0.3 && difference(now, idlePlay) > DIFFERENT;
  });
}

test("the transfer line shows and changes; pause, RESUME and a restart while paused complete the client", async (t) => {
  const player = new Player("transfer");
  t.after(() => player.dispose());
  fs.mkdirSync(path.join(player.local, "VellariTarnwickLauncher"), { recursive: true });
  fs.writeFileSync(path.join(player.local, "VellariTarnwickLauncher", "download-limit"), `${LIMIT}\n`);
  await player.start();
  const idlePlay = await player.grab(layout.play);
  const idleLine = await player.grab(LINE);

  await player.click(layout.play);
  await waitFor("a download", () => player.stdoutText().includes("Downloading: "));
  const first = await waitFor(
    "the transfer line",
    async () => {
      const g = await player.grab(LINE);
      return difference(g, idleLine) > DIFFERENT ? g : null;
    },
    { timeout: 10000 },
  );
  await save(first, "transfer-line-first");
  await waitFor(
    "the line to change",
    async () => {
      const g = await player.grab(LINE);
      return difference(g, first) > 0.002 ? g : null;
    },
    { timeout: 5000 },
  );
  // Past the first 2 s the time left shows too.
  await sleep(2000);
  await save(await player.grab(LINE), "transfer-line");
  await player.shot("downloading");

  // Pause: nothing fails, every file in flight keeps its bytes.
  await pauseNow(player, idlePlay);
  await player.shot("paused");
  assert.ok(keptParts(player.clientDir).length > 0, "the pause kept resumable parts");
  assert.ok(!player.logText().includes("Update attempt"), "a pause is no failed pass");
  assert.ok(difference(await player.grab(LINE), idleLine) > DIFFERENT, "the line stays while paused");

  // RESUME in the same window: the kept parts continue (206), then pause again.
  let mark = logSize();
  await player.click(layout.play);
  await waitFor("the resumed transfers", () => partialAnswers(mark) > 0, { timeout: 10000 });
  await sleep(1500);
  await pauseNow(player, idlePlay);
  const kept = keptParts(player.clientDir);
  assert.ok(kept.length > 0, "the second pause kept resumable parts");

  // Closed while paused, started again: PLAY goes on from the kept parts.
  await player.stop();
  await player.start();
  mark = logSize();
  await player.click(layout.play);
  await expectGameStarted(player, idlePlay, 90000);
  assert.ok(partialAnswers(mark) >= 1, "the next launcher resumed the kept parts");
  assertClientMatches(player.clientDir);
  assert.deepEqual(keptParts(player.clientDir), []);
  assert.ok(!player.logText().includes("Update attempt"), "no failed update pass");
});
