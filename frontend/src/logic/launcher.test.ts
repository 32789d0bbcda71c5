import {
  canPress,
  clientInputs,
  showsInGame,
  initialLauncherState,
  launcherReducer,
  waitsForQuiet,
  type LauncherAction,
  type LauncherState,
  type Play,
} from "./launcher";

const idle = initialLauncherState(false);
const TR = { done: 312e6, total: 2.1e9, rate: 12.4e6, eta: 180 };
const known = { kind: "known", path: "C:\\client" } as const;
const at = (play: Play, more: Partial<LauncherState> = {}): LauncherState => ({
  ...idle,
  installDir: known,
  play,
  totalP: 40,
  fileP: 70,
  ...more,
});
const inFlow = (play: Play, more: Partial<LauncherState> = {}) => at(play, { inFlow: true, flows: 1, ...more });

describe("transitions", () => {
  test.each<[string, LauncherState, LauncherAction, Partial<LauncherState>]>([
    // PLAY
    ["idle: a press starts a flow", at({ kind: "idle" }), { type: "press" },
      { play: { kind: "checking" }, totalP: 0, fileP: 0, inFlow: true, flows: 1 }],
    ["error: a press starts a flow", at({ kind: "error", cause: "start", detail: "" }, { flows: 4 }), { type: "press" },
      { play: { kind: "checking" }, totalP: 0, fileP: 0, inFlow: true, flows: 5 }],
    ["launched: a press starts a flow", at({ kind: "launched" }), { type: "press" },
      { play: { kind: "checking" }, totalP: 0, fileP: 0, inFlow: true, flows: 1 }],
    ["uptodate outside a flow: a press starts one", at({ kind: "uptodate" }), { type: "press" },
      { play: { kind: "checking" }, totalP: 0, fileP: 0, inFlow: true, flows: 1 }],
    ["paused: a press resumes with a fresh line", at({ kind: "paused" }, { transfer: TR }), { type: "press" },
      { play: { kind: "checking" }, totalP: 0, fileP: 0, transfer: null, inFlow: true, flows: 1 }],

    // host statuses, in any phase, counted as host events
    ["a download names its last piece", inFlow({ kind: "checking" }), { type: "status", text: "Downloading a/b\\c/d.pak" },
      { play: { kind: "downloading", file: "d.pak" }, hostEvents: 1 }],
    ["a path ending in / gives an empty name", at({ kind: "launching" }), { type: "status", text: "Downloading a/" },
      { play: { kind: "downloading", file: "" }, hostEvents: 1 }],
    ["a retry keeps the whole rest", inFlow({ kind: "downloading", file: "x" }), { type: "status", text: "Retrying  2/3 " },
      { play: { kind: "retrying", retry: " 2/3 " }, hostEvents: 1 }],
    ["Ready means up to date", at({ kind: "error", cause: "update", detail: "" }), { type: "status", text: "Ready" },
      { play: { kind: "uptodate" }, hostEvents: 1 }],
    ["an unknown status changes only the count", inFlow({ kind: "checking" }), { type: "status", text: "ready" },
      { hostEvents: 1 }],
    ["a status that is no text changes only the count", inFlow({ kind: "checking" }), { type: "status", text: 7 },
      { hostEvents: 1 }],

    // progress: halves up, never clamped, anything else 0
    ["total progress", inFlow({ kind: "checking" }), { type: "totalProgress", value: 0.125 }, { totalP: 13, hostEvents: 1 }],
    ["file progress", inFlow({ kind: "checking" }), { type: "fileProgress", value: 1.5 }, { fileP: 150, hostEvents: 1 }],
    ["a missing value", inFlow({ kind: "checking" }), { type: "fileProgress", value: undefined }, { fileP: 0, hostEvents: 1 }],
    ["a transfer", inFlow({ kind: "downloading", file: "a" }), { type: "transfer", value: TR }, { transfer: TR, hostEvents: 1 }],
    ["a transfer that is none", inFlow({ kind: "downloading", file: "a" }, { transfer: TR }),
      { type: "transfer", value: { done: "1" } }, { transfer: null, hostEvents: 1 }],

    // what the progress line names
    ["a transfer named", inFlow({ kind: "downloading", file: "a" }),
      { type: "fetching", value: { file: "data/world.pak", others: 2 } },
      { fetching: { file: "data/world.pak", others: 2 }, hostEvents: 1 }],
    ["none running names nothing", inFlow({ kind: "downloading", file: "a" }, { fetching: { file: "b", others: 0 } }),
      { type: "fetching", value: { file: "", others: 0 } }, { fetching: null, hostEvents: 1 }],
    ["an odd count reads as none", inFlow({ kind: "downloading", file: "a" }),
      { type: "fetching", value: { file: "w.pak", others: -1.5 } }, { fetching: { file: "w.pak", others: 0 }, hostEvents: 1 }],
    ["a press forgets the last flow's name", at({ kind: "paused" }, { fetching: { file: "w.pak", others: 1 } }),
      { type: "press" },
      { play: { kind: "checking" }, totalP: 0, fileP: 0, transfer: null, fetching: null, inFlow: true, flows: 1 }],

    // a game started from here
    ["the game runs", at({ kind: "launched" }), { type: "gameRunning", value: true }, { gameRunning: true }],
    ["the game ended", at({ kind: "launched" }, { gameRunning: true }), { type: "gameRunning", value: false },
      { gameRunning: false }],
    ["anything but true is no game", at({ kind: "launched" }, { gameRunning: true }), { type: "gameRunning", value: "yes" },
      { gameRunning: false }],

    // the flow's own steps win over whatever the events left
    ["the update resolves", inFlow({ kind: "uptodate" }), { type: "updated" },
      { play: { kind: "launching" }, totalP: 100, fileP: 100 }],
    ["the update rejects", inFlow({ kind: "retrying", retry: "3/3" }), { type: "updateFailed" },
      { play: { kind: "error", cause: "update", detail: "" }, inFlow: false }],
    ["the update is paused: bars and line stay, no error", inFlow({ kind: "downloading", file: "x" }, { transfer: TR }),
      { type: "updatePaused" }, { play: { kind: "paused" }, inFlow: false }],
    ["the game starts", inFlow({ kind: "downloading", file: "late.pak" }), { type: "started" },
      { play: { kind: "launched" }, inFlow: false }],
    ["the update rejects with a reason: kept for the reason and the details line",
      inFlow({ kind: "checking" }), { type: "updateFailed", error: "manifest http 500" },
      { play: { kind: "error", cause: "update", detail: "manifest http 500" }, inFlow: false }],
    ["a rejection with a kind beside its text keeps the text",
      inFlow({ kind: "checking" }), { type: "updateFailed", error: { kind: "disk", text: "disk full" } },
      { play: { kind: "error", cause: "update", detail: "disk full" }, inFlow: false }],
    ["the game fails to start with a reason", inFlow({ kind: "launching" }),
      { type: "startFailed", error: "the game is already running" },
      { play: { kind: "error", cause: "start", detail: "the game is already running" }, inFlow: false }],
    ["the game fails to start", inFlow({ kind: "launching" }), { type: "startFailed" },
      { play: { kind: "error", cause: "start", detail: "" }, inFlow: false }],

    // the host's silence outside a flow gives PLAY back
    ["quiet after a lone download", at({ kind: "downloading", file: "L.exe" }), { type: "hostQuiet" },
      { play: { kind: "idle" }, totalP: 0, fileP: 0, transfer: null }],

    // the install folder
    ["the folder answer", at({ kind: "idle" }, { installDir: { kind: "asking" } }), { type: "installDir", answer: "D:\\c" },
      { installDir: { kind: "known", path: "D:\\c" } }],
    ["an empty answer", at({ kind: "idle" }, { installDir: { kind: "asking" } }), { type: "installDir", answer: "" },
      { installDir: { kind: "unknown" } }],
    ["an answer that is no text", at({ kind: "idle" }, { installDir: { kind: "asking" } }), { type: "installDir", answer: null },
      { installDir: { kind: "unknown" } }],
    ["a refused question", at({ kind: "idle" }, { installDir: { kind: "asking" } }), { type: "installDirFailed" },
      { installDir: { kind: "unknown" } }],
    ["a folder the host cannot write",  at({ kind: "idle" }, { installDir: { kind: "asking" } }),
      { type: "installDirFailed", reason: "cannot write the install folder C:\\Program Files\\VT\\client: Access is denied." },
      { installDir: { kind: "unwritable" } }],
    ["another refusal that names no folder", at({ kind: "idle" }, { installDir: { kind: "asking" } }),
      { type: "installDirFailed", reason: "GetModuleFileNameW: cannot write the install folder" },
      { installDir: { kind: "unknown" } }],
    ["a folder that became writable", at({ kind: "idle" }, { installDir: { kind: "unwritable" } }),
      { type: "installDir", answer: "D:\\c" }, { installDir: { kind: "known", path: "D:\\c" } }],
    // the package manager's launcher hears of a newer one; the play goes on
    ["a newer launcher for the package manager", inFlow({ kind: "checking" }),
      { type: "status", text: "Launcher update available" }, { newerLauncher: true, hostEvents: 1 }],
    ["asking again", inFlow({ kind: "checking" }, { installDir: { kind: "unknown" } }), { type: "installDirAsked" },
      { installDir: { kind: "asking" } }],
  ])("%s", (_, from, action, change) => {
    const before = structuredClone(from);
    expect(launcherReducer(from, action)).toEqual({ ...from, ...change });
    expect(from).toEqual(before);
  });

  test.each<[string, LauncherState, LauncherAction]>([
    ["a press while checking", inFlow({ kind: "checking" }), { type: "press" }],
    ["a press while downloading outside a flow", at({ kind: "downloading", file: "L.exe" }), { type: "press" }],
    ["a press while retrying", inFlow({ kind: "retrying", retry: "1/3" }), { type: "press" }],
    ["a press while launching", inFlow({ kind: "launching" }), { type: "press" }],
    ["a press during 'uptodate' while the update call is open", inFlow({ kind: "uptodate" }), { type: "press" }],
    ["quiet during a flow", inFlow({ kind: "downloading", file: "big.pak" }), { type: "hostQuiet" }],
    ["quiet when not busy", at({ kind: "error", cause: "update", detail: "" }), { type: "hostQuiet" }],
    ["a press while a game of ours runs", at({ kind: "launched" }, { gameRunning: true }), { type: "press" }],
    ["a press after a failure while a game of ours runs", at({ kind: "error", cause: "start", detail: "x" }, { gameRunning: true }),
      { type: "press" }],
    ["asking while asking", at({ kind: "idle" }, { installDir: { kind: "asking" } }), { type: "installDirAsked" }],
  ])("%s changes nothing", (_, from, action) => {
    expect(launcherReducer(from, action)).toBe(from);
  });

  test("two presses in a row start one flow", () => {
    const once = launcherReducer(at({ kind: "idle" }), { type: "press" });
    expect(launcherReducer(once, { type: "press" })).toBe(once);
    expect(once.flows).toBe(1);
  });
});

test("the start state", () => {
  expect(initialLauncherState(true)).toEqual({
    play: { kind: "idle" },
    totalP: 0,
    fileP: 0,
    transfer: null,
    fetching: null,
    gameRunning: false,
    inFlow: false,
    flows: 0,
    hostEvents: 0,
    installDir: { kind: "asking" },
    newerLauncher: false,
  });
  expect(initialLauncherState(false).installDir).toEqual({ kind: "unknown" });
});

test.each<[Play, boolean, boolean]>([
  // phase, PLAY usable outside a flow, waits for the host's quiet outside a flow
  [{ kind: "idle" }, true, false],
  [{ kind: "checking" }, false, true],
  [{ kind: "downloading", file: "a" }, false, true],
  [{ kind: "retrying", retry: "1/3" }, false, true],
  [{ kind: "uptodate" }, true, false],
  [{ kind: "launching" }, false, true],
  [{ kind: "launched" }, true, false],
  [{ kind: "paused" }, true, false],
  [{ kind: "error", cause: "start", detail: "" }, true, false],
])("%j: press %s, quiet release %s; inside a flow neither", (play, press, quiet) => {
  expect(canPress(at(play))).toBe(press);
  expect(waitsForQuiet(at(play))).toBe(quiet);
  expect(canPress(inFlow(play))).toBe(false);
  expect(waitsForQuiet(inFlow(play))).toBe(false);
});

test.each<[Play, ReturnType<typeof clientInputs>]>([
  [{ kind: "downloading", file: "a.pak" }, { phase: "downloading", file: "a.pak", retry: "", error: "", detail: "" }],
  [{ kind: "retrying", retry: "2/3" }, { phase: "retrying", file: "", retry: "2/3", error: "", detail: "" }],
  [{ kind: "error", cause: "start", detail: "" }, { phase: "error", file: "", retry: "", error: "start", detail: "" }],
  [{ kind: "error", cause: "update", detail: "" }, { phase: "error", file: "", retry: "", error: "update", detail: "" }],
  [{ kind: "launched" }, { phase: "launched", file: "", retry: "", error: "", detail: "" }],
])("the client panel's inputs for %j", (play, want) => {
  expect(clientInputs(play)).toEqual(want);
});

test.each<[string, LauncherState, boolean]>([
  ["a game runs, PLAY idle", at({ kind: "launched" }, { gameRunning: true }), true],
  ["a game runs after a failure", at({ kind: "error", cause: "update", detail: "" }, { gameRunning: true }), true],
  ["no game", at({ kind: "launched" }), false],
  ["the flow that started it is still open", inFlow({ kind: "launching" }, { gameRunning: true }), false],
  ["a lone download outside a flow", at({ kind: "downloading", file: "L.exe" }, { gameRunning: true }), false],
])("in-game look: %s", (_, s, want) => {
  expect(showsInGame(s)).toBe(want);
});
