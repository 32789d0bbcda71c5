// A player who turned animations off on the desktop (GNOME's reduced
// animations set GTK's gtk-enable-animations, here through GTK's own settings
// file): the web view reports prefers-reduced-motion, and the page shows two
// creatures standing, without the PLAY highlight's sweep; nothing moves.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { Player, STILL_MS, layout, sleep, waitFor } from "./lib.mjs";

test("with the desktop's animations off the stage stands still and nothing moves", async (t) => {
  const config = fs.mkdtempSync(path.join(process.env.TMPDIR ?? "/tmp", "tarnwick-e2e-gtk-"));
  fs.mkdirSync(path.join(config, "gtk-3.0"));
  fs.writeFileSync(path.join(config, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  const player = new Player("reducedmotion", { probe: true, environment: { XDG_CONFIG_HOME: config } });
  t.after(async () => {
    await player.dispose();
    fs.rmSync(config, { recursive: true, force: true });
  });
  await player.start();
  await waitFor("a report", () => player.reports().length > 0);
  const from = player.reports().length;
  await sleep(STILL_MS + 1000);
  const rs = player.reports().slice(from);
  assert.ok(rs.length >= 4, `${rs.length} reports`);
  for (const r of rs) {
    const line = JSON.stringify(r);
    assert.equal(r.reducedMotion, true, `the page heard of reduced motion (${line})`);
    assert.equal(r.paused, false, `not resting, just still (${line})`);
    assert.deepEqual(r.runningNames, [], `no animation runs (${line})`);
    assert.equal(r.stageChanges, 0, `the stage stays as it is (${line})`);
  }
  await player.shot("standing", layout.stage);
});
