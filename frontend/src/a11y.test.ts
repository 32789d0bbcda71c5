import { actionName, barText, barValue, nextSpoken, PROGRESS_SAY_MS, silent, splitGlyphs, type Shown } from "./a11y";
import { en, pl } from "./i18n";
import { playLabel, type Phase } from "./logic/phase";

test.each([
  ["idle", "en", "Play"],
  ["error", "en", "Try again"],
  ["paused", "en", "Resume"],
  ["downloading", "en", "Wait"],
  ["launching", "en", "Launching"],
  ["idle", "pl", "Graj"],
  ["error", "pl", "Ponów"],
  ["paused", "pl", "Wznów"],
  ["checking", "pl", "Czekaj"],
  ["launching", "pl", "Uruchamianie"],
] as const)("PLAY in phase %s (%s) is named %s", (phase, lang, name) => {
  expect(actionName(playLabel(phase as Phase, lang === "pl" ? pl : en).text, lang)).toBe(name);
});

test.each([
  ["▶ PLAY", { glyphs: "▶ ", words: "PLAY" }],
  ["↻ TRY AGAIN", { glyphs: "↻ ", words: "TRY AGAIN" }],
  ["WAIT...", { glyphs: "", words: "WAIT..." }],
  ["", { glyphs: "", words: "" }],
])("splitGlyphs(%j)", (label, want) => {
  expect(splitGlyphs(label)).toEqual(want);
});

test.each([
  [40, 40],
  [-3, 0],
  [150, 100],
  [NaN, 0],
])("a bar carries %d as %d", (p, v) => {
  expect(barValue(p)).toBe(v);
});

test("a bar's words, with the sizes of the download when known", () => {
  const tr = { done: 400e6, total: 1e9, rate: 5e6, eta: 120 };
  expect(barText(40, "en")).toBe("40 %");
  expect(barText(40, "en", tr)).toBe("40 %, 400 MB of 1.0 GB");
  expect(barText(40, "pl", tr)).toBe("40 %, 400 MB z 1,0 GB");
  expect(barText(120, "en", tr)).toBe("100 %, 400 MB of 1.0 GB");
});

describe("what the live regions say", () => {
  const shown = (phase: string, status: string, progress = "", failed = false): Shown => ({ phase, status, progress, failed });
  const start = { ...silent, phase: "idle" };

  test("a new phase is said at once; the progress only 10 s after the region last changed", () => {
    let s = nextSpoken(start, shown("downloading", "Downloading: a.pak", "1 %"), 1000);
    expect(s).toMatchObject({ polite: "Downloading: a.pak", alert: "", at: 1000 });
    s = nextSpoken(s, shown("downloading", "Downloading: b.pak", "9 %"), 1000 + PROGRESS_SAY_MS - 1);
    expect(s.polite).toBe("Downloading: a.pak"); // neither the new file nor the progress yet
    s = nextSpoken(s, shown("downloading", "Downloading: b.pak", "10 %"), 1000 + PROGRESS_SAY_MS);
    expect(s).toMatchObject({ polite: "10 %", at: 1000 + PROGRESS_SAY_MS });
    s = nextSpoken(s, shown("downloading", "Downloading: b.pak", "11 %"), 1000 + PROGRESS_SAY_MS + 5000);
    expect(s.polite).toBe("10 %");
  });

  test("a failure goes to the alert, the polite region keeps still; the next phase clears the alert", () => {
    let s = nextSpoken(start, shown("downloading", "Downloading: a.pak", "1 %"), 0);
    s = nextSpoken(s, shown("error", "Could not download the update. Try again.", "", true), 100);
    expect(s).toMatchObject({ polite: "Downloading: a.pak", alert: "Could not download the update. Try again." });
    // A reason that arrives later (a details line) is carried too.
    s = nextSpoken(s, shown("error", "Could not download the update. Disk full.", "", true), 200);
    expect(s.alert).toBe("Could not download the update. Disk full.");
    s = nextSpoken(s, shown("checking", "Checking files..."), 300);
    expect(s).toMatchObject({ polite: "Checking files...", alert: "" });
  });

  test("nothing changes while nothing new is shown", () => {
    const s = nextSpoken(start, shown("idle", "Press PLAY to check your files and start."), 50_000);
    expect(s).toBe(start);
  });
});
