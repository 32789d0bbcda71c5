import type { Lang, Texts } from "../i18n";
import { failureText, readFailure } from "./failure";

export type Phase =
  | "idle"
  | "checking"
  | "downloading"
  | "retrying"
  | "uptodate"
  | "launching"
  | "launched"
  | "paused"
  | "error";

export type ErrorKind = "" | "update" | "start";

const BUSY: ReadonlySet<Phase> = new Set<Phase>(["checking", "downloading", "retrying", "launching"]);

export function isBusyPhase(phase: Phase): boolean {
  return BUSY.has(phase);
}

export interface PlayLabel {
  spinner: boolean;
  text: string;
  className: string;
}

export function playLabel(phase: Phase, t: Texts): PlayLabel {
  switch (phase) {
    case "launching":
      return { spinner: true, text: t.launchingBtn, className: "font-russo text-[24px] tracking-[1px]" };
    case "checking":
    case "downloading":
    case "retrying":
      return { spinner: false, text: t.wait, className: "font-russo text-[30px] tracking-[2px]" };
    case "error":
      // At 34 px "↻ TRY AGAIN" is wider than the 221 px column and wraps;
      // this size keeps it on one line with room to spare in both languages.
      return {
        spinner: false,
        text: "↻ " + t.retry,
        className: "font-russo text-[28px] tracking-[1px] whitespace-nowrap",
      };
    case "paused":
      // Sized like TRY AGAIN: one line in the 221 px column in both languages.
      return {
        spinner: false,
        text: "▶ " + t.resume,
        className: "font-russo text-[30px] tracking-[1px] whitespace-nowrap",
      };
    default:
      return { spinner: false, text: "▶ " + t.play, className: "font-russo text-[40px] tracking-[2px]" };
  }
}

/** PLAY while a game started from here runs: a look of its own, no action. */
export function inGameLabel(t: Texts): PlayLabel {
  return { spinner: false, text: t.inGame, className: "font-russo text-[34px] tracking-[2px] whitespace-nowrap" };
}

export function playSubLine(phase: Phase, t: Texts, inGame = false): string {
  if (inGame) return t.inGameSub;
  return phase === "launching" ? t.launchingSub + "..." : t.playSub;
}

/**
 * What the progress line names: the transfer with the most bytes to come and
 * how many others run ("world.pak and 2 more"; in Polish the word agrees with
 * the number), else the file the last status named.
 */
export function fetchingName(fetching: { file: string; others: number } | null, file: string, t: Texts): string {
  if (!fetching) return file;
  // As readStatus: only "/" separates in a manifest path.
  const name = fetching.file.slice(fetching.file.lastIndexOf("/") + 1) || fetching.file;
  const n = fetching.others;
  if (n <= 0) return name;
  const tens = n % 100;
  const form =
    n === 1 ? t.andMoreOne : n % 10 >= 2 && n % 10 <= 4 && (tens < 12 || tens > 14) ? t.andMoreFew : t.andMore;
  return form.replace("{file}", name).replace("{n}", String(n));
}

/** The reason line of a failed update: its kind in the player's words. */
export function failureLine(detail: string, folder: string, lang: Lang, t: Texts): string {
  return failureText(readFailure(detail), folder, lang, t);
}

/** The client panel's one status line. */
export function clientStatusText(
  phase: Phase,
  file: string,
  error: ErrorKind,
  retry: string,
  t: Texts,
  detail = "",
  folder = "",
  lang: Lang = "en",
): string {
  switch (phase) {
    case "checking":
      return t.checkingFiles;
    case "downloading":
      return t.downloading + ": " + file;
    case "uptodate":
      return t.upToDate;
    case "launching":
      return t.launching;
    case "launched":
      return t.launched;
    case "retrying":
      return t.retrying + " (" + retry + ")...";
    case "paused":
      return t.paused;
    case "error":
      return error === "start" ? t.startFailed : failureLine(detail, folder, lang, t);
    default:
      return t.idle;
  }
}
