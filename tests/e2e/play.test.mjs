// PLAY as a player meets it: an empty client folder is filled from the demo
// server, verified, the stand-in game starts, and the page says so; a second
// PLAY finds nothing to download and starts the game again.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  DIFFERENT,
  SAME,
  Player,
  assertClientMatches,
  difference,
  env,
  expectGameStarted,
  layout,
  listFiles,
  save,
  waitFor,
} from "./lib.mjs";

test("PLAY on an empty client folder downloads and verifies the client, starts the game and shows it started", async (t) => {
  const player = new Player("play");
  t.after(() => player.dispose());
  await player.start();
  await waitFor("the client folder made by the page's GetInstallDir", () => fs.existsSync(player.clientDir));
  assert.deepEqual(listFiles(player.clientDir), []);

  const idlePlay = await player.grab(layout.play);
  const idleClient = await player.grab(layout.client);
  await save(idlePlay, "play-button-idle");
  await player.shot("1-idle");

  await player.click(layout.play);
  await waitFor("a download", () => player.stdoutText().includes("Downloading: "));
  const busyPlay = await player.grab(layout.play);
  await player.shot("2-downloading");
  await save(busyPlay, "play-button-wait");
  assert.ok(difference(busyPlay, idlePlay) > DIFFERENT, "PLAY shows WAIT... (disabled) while downloading");
  assert.ok(difference(await player.grab(layout.client), idleClient) > DIFFERENT, "the client panel shows the download");

  await expectGameStarted(player, idlePlay);
  const launchedClient = await player.grab(layout.client);
  await player.shot("3-launched");
  assert.ok(difference(launchedClient, idleClient) > DIFFERENT, "the client panel shows the game started");

  assertClientMatches(player.clientDir);
  const out = player.stdoutText();
  const published = listFiles(env.client);
  for (const f of published) {
    assert.ok(
      out.includes(`Downloading: ${env.url}/client/files/${f} -> ${path.join(player.clientDir, f)}\n`),
      `download line for ${f}`,
    );
  }
  assert.equal(out.match(/^Downloading: /gm).length, published.length);
  assert.match(out, new RegExp(`^Update completed in: ${player.clientDir}$`, "m"));

  // Again: everything is current, so nothing is fetched, and the game starts again.
  const before = out.length;
  await player.click(layout.play);
  await waitFor("the second pass", () => player.stdoutText().slice(before).includes("No files to download."));
  await expectGameStarted(player, idlePlay);
  assert.doesNotMatch(player.stdoutText().slice(before), /^Downloading: /m);
  const again = await player.grab(layout.client);
  assert.ok(difference(again, launchedClient) < SAME, "the same 'game started' panel the second time");
  assertClientMatches(player.clientDir);
  assert.ok(!player.logText().includes("Update attempt"), "no failed update pass");
});
