import { en, pl, texts } from "../i18n";
import { clientStatusText, fetchingName, isBusyPhase, playLabel, playSubLine, type Phase } from "./phase";

const PHASES: Phase[] = ["idle", "checking", "downloading", "retrying", "uptodate", "launching", "launched", "paused", "error"];

test.each(PHASES.map((p) => [p, ["checking", "downloading", "retrying", "launching"].includes(p)]))(
  "%s is busy: %s",
  (phase, busy) => {
    expect(isBusyPhase(phase as Phase)).toBe(busy);
  },
);

describe("PLAY labels", () => {
  test.each([
    ["launching", true, "LAUNCHING", "font-russo text-[24px] tracking-[1px]", "GAME IS STARTING..."],
    ["checking", false, "WAIT...", "font-russo text-[30px] tracking-[2px]", "START BATTLE"],
    ["downloading", false, "WAIT...", "font-russo text-[30px] tracking-[2px]", "START BATTLE"],
    ["retrying", false, "WAIT...", "font-russo text-[30px] tracking-[2px]", "START BATTLE"],
    ["error", false, "↻ TRY AGAIN", "font-russo text-[28px] tracking-[1px] whitespace-nowrap", "START BATTLE"],
    ["idle", false, "▶ PLAY", "font-russo text-[40px] tracking-[2px]", "START BATTLE"],
    ["uptodate", false, "▶ PLAY", "font-russo text-[40px] tracking-[2px]", "START BATTLE"],
    ["launched", false, "▶ PLAY", "font-russo text-[40px] tracking-[2px]", "START BATTLE"],
    ["paused", false, "▶ RESUME", "font-russo text-[30px] tracking-[1px] whitespace-nowrap", "START BATTLE"],
  ] as const)("%s", (phase, spinner, text, className, sub) => {
    expect(playLabel(phase, en)).toEqual({ spinner, text, className });
    expect(playSubLine(phase, en)).toBe(sub);
  });

  test("Polish labels", () => {
    expect(playLabel("idle", pl).text).toBe("▶ GRAJ");
    expect(playLabel("error", pl).text).toBe("↻ PONÓW");
    expect(playLabel("paused", pl).text).toBe("▶ WZNÓW");
    expect(playLabel("checking", pl).text).toBe("CZEKAJ...");
    expect(playSubLine("launching", pl)).toBe("GRA SIĘ WŁĄCZA...");
    expect(playSubLine("idle", pl)).toBe("DO WALKI!");
  });
});

describe("client status line", () => {
  test.each([
    ["checking", "", "", "", "Checking files..."],
    ["downloading", "maps.pak", "", "", "Downloading: maps.pak"],
    ["downloading", "", "", "", "Downloading: "],
    ["uptodate", "", "", "", "Client is up to date."],
    ["launching", "", "", "", "Starting the game..."],
    ["launched", "", "", "", "Game started. Good luck, Trainer!"],
    ["retrying", "", "", "2/3", "Connection hiccup, trying again (2/3)..."],
    ["retrying", "", "", "", "Connection hiccup, trying again ()..."],
    ["error", "", "update", "", "Could not download the update. Try again."],
    ["error", "", "", "", "Could not download the update. Try again."],
    ["error", "", "start", "", "Could not start the game. Try again."],
    ["paused", "x", "", "", "Download paused. Press RESUME to go on."],
    ["idle", "x", "start", "1/3", "Press PLAY to check your files and start."],
    ["bogus", "", "", "", "Press PLAY to check your files and start."],
  ] as const)("%s file=%j error=%j retry=%j", (phase, file, error, retry, want) => {
    expect(clientStatusText(phase as Phase, file, error, retry, en)).toBe(want);
  });

  test("Polish", () => {
    expect(clientStatusText("downloading", "a.pak", "", "", pl)).toBe("Pobieranie: a.pak");
    expect(clientStatusText("error", "", "start", "", pl)).toBe("Nie udało się uruchomić gry. Spróbuj ponownie.");
  });
});

test.each<[{ file: string; others: number } | null, string, string, string]>([
  [null, "readme.txt", "readme.txt", "readme.txt"],
  [{ file: "data/world.pak", others: 0 }, "x", "world.pak", "world.pak"],
  [{ file: "data/world.pak", others: 1 }, "x", "world.pak and 1 more", "world.pak i 1 inny"],
  [{ file: "world.pak", others: 2 }, "x", "world.pak and 2 more", "world.pak i 2 inne"],
  [{ file: "world.pak", others: 5 }, "x", "world.pak and 5 more", "world.pak i 5 innych"],
  [{ file: "world.pak", others: 12 }, "x", "world.pak and 12 more", "world.pak i 12 innych"],
  [{ file: "world.pak", others: 22 }, "x", "world.pak and 22 more", "world.pak i 22 inne"],
])("the progress line's name for %j", (fetching, file, en, pl) => {
  expect(fetchingName(fetching, file, texts.en)).toBe(en);
  expect(fetchingName(fetching, file, texts.pl)).toBe(pl);
});
