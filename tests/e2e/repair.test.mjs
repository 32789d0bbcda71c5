// A client damaged between two runs: the next PLAY fetches exactly the files
// that differ from the manifest and leaves the player's own files alone.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { Player, assertClientMatches, copyClient, env, expectGameStarted, layout, waitFor } from "./lib.mjs";

test("a file damaged on disk between two runs is downloaded again; files the manifest does not list stay", async (t) => {
  const player = new Player("repair");
  t.after(() => player.dispose());
  copyClient(player.clientDir);

  // Run 1: the copy is current.
  await player.start();
  const idlePlay = await player.grab(layout.play);
  await player.click(layout.play);
  await waitFor("the first pass", () => player.stdoutText().includes("No files to download."));
  await expectGameStarted(player, idlePlay);
  await player.click(layout.close);
  assert.equal((await player.waitExit()).code, 0);

  // Between the runs: one pack changed in place (same size), one cut short,
  // and files of the player's own that no manifest lists.
  const changed = path.join(player.clientDir, "data", "sounds.pak");
  const fd = fs.openSync(changed, "r+");
  fs.writeSync(fd, Buffer.from("not the published bytes"), 0, 23, 4096);
  fs.closeSync(fd);
  const cut = path.join(player.clientDir, "data", "fonts.pak");
  fs.truncateSync(cut, 1000);
  const own = {
    "data/mods/custom.pak": "a player's own pack\n",
    "screenshots/shot-0001.txt": "not a manifest file\n",
    "config.ini.bak": "[client]\nlanguage=pl\n",
  };
  const old = new Date("2024-01-02T03:04:05Z");
  for (const [rel, text] of Object.entries(own)) {
    const f = path.join(player.clientDir, rel);
    fs.mkdirSync(path.dirname(f), { recursive: true });
    fs.writeFileSync(f, text);
    fs.utimesSync(f, old, old);
  }

  // Run 2: exactly the two damaged files come again.
  await player.start();
  await player.click(layout.play);
  await expectGameStarted(player, idlePlay);
  const out = player.stdoutText();
  const lines = out.match(/^Downloading: .*$/gm) ?? [];
  assert.deepEqual(lines.sort(), [
    `Downloading: ${env.url}/client/files/data/fonts.pak -> ${cut}`,
    `Downloading: ${env.url}/client/files/data/sounds.pak -> ${changed}`,
  ]);
  for (const [rel, text] of Object.entries(own)) {
    const f = path.join(player.clientDir, rel);
    assert.equal(fs.readFileSync(f, "utf8"), text, rel);
    assert.equal(fs.statSync(f).mtimeMs, old.getTime(), `${rel} untouched`);
    fs.rmSync(f);
  }
  fs.rmSync(path.join(player.clientDir, "data", "mods"), { recursive: true });
  fs.rmSync(path.join(player.clientDir, "screenshots"), { recursive: true });
  assertClientMatches(player.clientDir);
});
