// The page-wide play state of LauncherRoot as one value and one pure reducer:
// what a PLAY press, a host event or a host answer does to it. Side effects
// (host calls, timers, the console) stay in the component.
import { isBusyPhase, type ErrorKind, type Phase } from "./phase";
import { readStatus, toPercent } from "./progress";
import { readTransfer, type Transfer } from "./transfer";
import { rejectionText } from "./failure";

/** What the progress line names while a pass downloads (the host's update:fetching). */
export interface Fetching {
  file: string;
  others: number;
}

/** The event's value when it is one; anything else names nothing. */
export function readFetching(value: unknown): Fetching | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.file !== "string" || v.file === "") return null;
  const others = typeof v.others === "number" && Number.isInteger(v.others) && v.others > 0 ? v.others : 0;
  return { file: v.file, others };
}

/** Where the PLAY flow stands; each phase carries what it shows. */
export type Play =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "downloading"; file: string }
  | { kind: "retrying"; retry: string }
  | { kind: "uptodate" }
  | { kind: "launching" }
  | { kind: "launched" }
  | { kind: "paused" }
  // detail: the host's text of the failure, for the details line and the reason.
  | { kind: "error"; cause: "update" | "start"; detail: string };

/** What the page knows of the install folder. */
export type InstallDir =
  | { kind: "asking" } // the start-up question is still open
  | { kind: "known"; path: string }
  | { kind: "unknown" } // never asked (no bridge), refused, or answered without a folder
  | { kind: "unwritable" }; // the host cannot write there: the player is told what to do

export interface LauncherState {
  play: Play;
  totalP: number;
  fileP: number;
  /** The last update:transfer of this flow; null before the first. */
  transfer: Transfer | null;
  /** The last update:fetching of this flow; null before the first and once nothing runs. */
  fetching: Fetching | null;
  /** A game started from here runs (game:running): PLAY shows it and starts nothing. */
  gameRunning: boolean;
  /** True from an accepted PLAY press until its flow has settled, whatever phase the events show meanwhile. */
  inFlow: boolean;
  /** Accepted PLAY presses so far: each new value starts one flow. */
  flows: number;
  /** Host events received so far: the quiet release counts from the latest. */
  hostEvents: number;
  installDir: InstallDir;
  /** The server offers a newer launcher that only the system's package manager may install. */
  newerLauncher: boolean;
}

export type LauncherAction =
  | { type: "press" }
  | { type: "status"; text: unknown }
  | { type: "totalProgress"; value: unknown }
  | { type: "fileProgress"; value: unknown }
  | { type: "transfer"; value: unknown }
  | { type: "fetching"; value: unknown }
  | { type: "gameRunning"; value: unknown }
  | { type: "updatePaused" }
  | { type: "hostQuiet" }
  | { type: "updated" }
  | { type: "updateFailed"; error?: unknown }
  | { type: "started" }
  | { type: "startFailed"; error?: unknown }
  | { type: "installDirAsked" }
  | { type: "installDir"; answer: unknown }
  | { type: "installDirFailed"; reason?: unknown };

/** The host's words for an install folder it cannot create or write in (a launcher unzipped into Program Files). */
const CANNOT_WRITE = "cannot write the install folder";

/** Whether a refusal of GetInstallDir says the folder cannot be written. */
export function cannotWrite(reason: unknown): boolean {
  return typeof reason === "string" && reason.startsWith(CANNOT_WRITE);
}

/** The folder in an answer of GetInstallDir; empty when it holds none. */
export function folderIn(answer: unknown): string {
  return typeof answer === "string" ? answer : "";
}

export function initialLauncherState(asking: boolean): LauncherState {
  return {
    play: { kind: "idle" },
    totalP: 0,
    fileP: 0,
    transfer: null,
    fetching: null,
    gameRunning: false,
    inFlow: false,
    flows: 0,
    hostEvents: 0,
    installDir: asking ? { kind: "asking" } : { kind: "unknown" },
    newerLauncher: false,
  };
}

/**
 * PLAY does something only outside the busy phases and outside a running flow
 * ("uptodate" arrives before the update call returns), and never while a game
 * started from here runs: no pass may rewrite the files of a running game.
 */
export function canPress(s: LauncherState): boolean {
  return !isBusyPhase(s.play.kind) && !s.inFlow && !s.gameRunning;
}

/** PLAY shows the in-game look: a game of ours runs and no flow of ours is busy. */
export function showsInGame(s: LauncherState): boolean {
  return s.gameRunning && !s.inFlow && !isBusyPhase(s.play.kind);
}

/** Outside a flow of ours, a busy phase lives only as long as the host keeps talking. */
export function waitsForQuiet(s: LauncherState): boolean {
  return !s.inFlow && isBusyPhase(s.play.kind);
}

export function launcherReducer(s: LauncherState, a: LauncherAction): LauncherState {
  switch (a.type) {
    case "press":
      if (!canPress(s)) return s;
      // A resume starts from the kept bytes: its events count what it fetches anew.
      return {
        ...s,
        play: { kind: "checking" },
        totalP: 0,
        fileP: 0,
        transfer: null,
        fetching: null,
        inFlow: true,
        flows: s.flows + 1,
      };
    case "status": {
      const heard = { ...s, hostEvents: s.hostEvents + 1 };
      const st = readStatus(a.text);
      switch (st.kind) {
        case "downloading":
          return { ...heard, play: { kind: "downloading", file: st.file } };
        case "retrying":
          return { ...heard, play: { kind: "retrying", retry: st.retry } };
        case "uptodate":
          return { ...heard, play: { kind: "uptodate" } };
        case "newerLauncher":
          return { ...heard, newerLauncher: true };
        default:
          return heard;
      }
    }
    case "totalProgress":
      return { ...s, totalP: toPercent(a.value), hostEvents: s.hostEvents + 1 };
    case "fileProgress":
      return { ...s, fileP: toPercent(a.value), hostEvents: s.hostEvents + 1 };
    case "transfer":
      return { ...s, transfer: readTransfer(a.value), hostEvents: s.hostEvents + 1 };
    case "fetching":
      return { ...s, fetching: readFetching(a.value), hostEvents: s.hostEvents + 1 };
    case "gameRunning":
      return { ...s, gameRunning: a.value === true };
    case "updatePaused":
      // The bars and the line stay as the pause left them.
      return { ...s, play: { kind: "paused" }, inFlow: false };
    case "hostQuiet":
      if (!waitsForQuiet(s)) return s;
      return { ...s, play: { kind: "idle" }, totalP: 0, fileP: 0, transfer: null, fetching: null };
    case "updated":
      return { ...s, play: { kind: "launching" }, totalP: 100, fileP: 100 };
    case "updateFailed":
      return { ...s, play: { kind: "error", cause: "update", detail: rejectionText(a.error) }, inFlow: false };
    case "started":
      return { ...s, play: { kind: "launched" }, inFlow: false };
    case "startFailed":
      return { ...s, play: { kind: "error", cause: "start", detail: rejectionText(a.error) }, inFlow: false };
    case "installDirAsked":
      return s.installDir.kind === "asking" ? s : { ...s, installDir: { kind: "asking" } };
    case "installDir": {
      const path = folderIn(a.answer);
      return { ...s, installDir: path ? { kind: "known", path } : { kind: "unknown" } };
    }
    case "installDirFailed":
      return { ...s, installDir: cannotWrite(a.reason) ? { kind: "unwritable" } : { kind: "unknown" } };
  }
}

/** The client panel's inputs, as the phase carries them. */
export function clientInputs(play: Play): { phase: Phase; file: string; retry: string; error: ErrorKind; detail: string } {
  return {
    phase: play.kind,
    file: play.kind === "downloading" ? play.file : "",
    retry: play.kind === "retrying" ? play.retry : "",
    error: play.kind === "error" ? play.cause : "",
    detail: play.kind === "error" ? play.detail : "",
  };
}
