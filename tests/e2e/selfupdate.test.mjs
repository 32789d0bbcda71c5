// The launcher's own update check against the demo server, with descriptions
// that must not replace it: an up-to-date one, malformed ones, one whose file
// does not match its digest, and one that arrives too slowly. Each time the
// launcher says why in its log and keeps running; PLAY pressed while the check
// still runs waits for it.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  SELF_UPDATE_FAILED as FAILED,
  Player,
  assertStillRunning,
  checkOutcome,
  close,
  copyClient,
  describeLauncher,
  env,
  expectGameStarted,
  layout,
  listFiles,
  sha256,
  startServer,
  stopServer,
  waitFor,
} from "./lib.mjs";

const BAD_ANSWER = `${FAILED}bad answer from /client/launcher.php`;
const UPDATE_LINES = /^(Manifest OK|Downloading: |No files to download\.)/m;

test("a description with this launcher's digest in upper case: up to date, and PLAY works", async (t) => {
  const player = new Player("selfupdate-current");
  t.after(() => player.dispose());
  const digest = sha256(player.exe);
  describeLauncher(
    t,
    JSON.stringify({
      name: "tarnwick-launcher",
      size: fs.statSync(player.exe).size,
      sha256: digest.toUpperCase(),
      url: "/client/launcher/tarnwick-launcher",
    }),
  );
  copyClient(player.clientDir);
  await player.start();
  const idlePlay = await player.grab(layout.play);
  assert.deepEqual(await checkOutcome(player, 0), ["Self-update: launcher is up to date"]);
  await assertStillRunning(player);

  await player.click(layout.play);
  await waitFor("the update pass", () => player.stdoutText().includes("No files to download."));
  await expectGameStarted(player, idlePlay);
  assert.equal(sha256(player.exe), digest, "the launcher is unchanged");
});

test("descriptions that fail the answer's test: bad answer, and the launcher keeps running", async (t) => {
  const player = new Player("selfupdate-bad");
  t.after(() => player.dispose());
  const digest = sha256(player.exe);
  const size = fs.statSync(player.exe).size;
  const url = "/client/launcher/tarnwick-launcher";
  // Another launcher's digest, so a missed test shows as a download attempt.
  const other = "a".repeat(64);
  const cases = [
    { name: "63-character sha256", info: { size, sha256: digest.slice(0, 63), url } },
    { name: "size 0", info: { size: 0, sha256: other, url } },
    { name: "empty url", info: { size, sha256: other, url: "" } },
  ];
  for (const c of cases) {
    describeLauncher(t, JSON.stringify({ name: "tarnwick-launcher", ...c.info }));
    const from = player.logLines().length;
    await player.start();
    assert.deepEqual(await checkOutcome(player, from), [BAD_ANSWER], c.name);
    await assertStillRunning(player, 1000);
    await close(player);
  }
  assert.equal(sha256(player.exe), digest, "the launcher is unchanged");
});

test("a downloaded launcher that does not match its digest is removed and the launcher keeps running", async (t) => {
  const player = new Player("selfupdate-checksum");
  t.after(() => player.dispose());
  const digest = sha256(player.exe);
  // A real file on the server, described with a digest it does not have:
  // a wrong hexadecimal one, and one of 64 characters that are not hexadecimal.
  const file = listFiles(env.client)[0];
  const real = sha256(path.join(env.client, file));
  const wrongHex = (real[0] === "0" ? "1" : "0") + real.slice(1);
  for (const wrong of [wrongHex, "z".repeat(64)]) {
    describeLauncher(
      t,
      JSON.stringify({
        name: "tarnwick-launcher",
        size: fs.statSync(path.join(env.client, file)).size,
        sha256: wrong,
        url: `/client/files/${file}`,
      }),
    );
    const from = player.logLines().length;
    await player.start();
    assert.deepEqual(
      await checkOutcome(player, from),
      [
        `Self-update: new launcher ${wrong.slice(0, 12)} (this one ${digest.slice(0, 12)})`,
        `${FAILED}downloaded launcher has a wrong checksum`,
      ],
      wrong,
    );
    assert.ok(!fs.existsSync(`${player.exe}.new`), "no .new beside the launcher");
    assert.ok(!fs.existsSync(`${player.exe}.old`), "nothing moved aside");
    await assertStillRunning(player, 1000);
    await close(player);
  }
  assert.equal(sha256(player.exe), digest, "the launcher is unchanged");
});

test("a description that needs more than 10 s to arrive: the check times out, and PLAY pressed meanwhile runs after it", async (t) => {
  const player = new Player("selfupdate-slow");
  let slow = false;
  t.after(async () => {
    await player.dispose();
    if (slow) {
      await stopServer();
      await startServer();
    }
  });
  // 1 KB/s for about 24 KB: the whole description would take some 24 s. It says
  // "up to date", so only the time-out can make the check fail. The padding sits
  // inside the JSON value: the reader stops at the value's end and never waits
  // for what follows it.
  await stopServer();
  slow = true;
  await startServer(["--slow-launcher", "1k"]);
  const description = JSON.stringify({
    name: "tarnwick-launcher",
    size: fs.statSync(player.exe).size,
    sha256: sha256(player.exe),
    url: "/client/launcher/tarnwick-launcher",
  });
  describeLauncher(t, `${description.slice(0, -1)}${" ".repeat(24000)}}\n`);
  copyClient(player.clientDir);

  await player.start();
  const idlePlay = await player.grab(layout.play);
  assert.ok(!player.logText().includes("Self-update"), "the check still runs when PLAY is pressed");
  await player.click(layout.play);

  // Until the failure line is in the log, the update pass has written nothing.
  // The output is read before the log, so an update line seen without the
  // failure line was written before it.
  let early = null;
  const failure = await waitFor(
    "the self-update failure",
    () => {
      const out = player.stdoutText();
      const line = player.logLines().find((l) => l.startsWith("Self-update"));
      if (!line) {
        if (UPDATE_LINES.test(out)) early ??= out;
        return null;
      }
      return { line, at: performance.now() };
    },
    { timeout: 20000, every: 50 },
  );
  assert.equal(early, null, "the update pass waits for the check");
  assert.match(failure.line, new RegExp(`^${FAILED}.*time`, "i"));
  const after = (failure.at - player.startedAt) / 1000;
  assert.ok(after >= 9.5 && after < 16, `the check failed ${after.toFixed(1)} s after the start`);

  await waitFor("the update pass", () => player.stdoutText().includes("No files to download."));
  await expectGameStarted(player, idlePlay);
  await player.shot("launched");
  assert.deepEqual(
    player.logLines().filter((l) => l.startsWith("Self-update")),
    [failure.line],
  );
  assert.ok(!fs.existsSync(`${player.exe}.new`));
});
