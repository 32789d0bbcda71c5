import type { Texts } from "../i18n";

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

export function playSubLine(phase: Phase, t: Texts): string {
  return phase === "launching" ? t.launchingSub + "..." : t.playSub;
}

/** The client panel's one status line. */
export function clientStatusText(phase: Phase, file: string, error: ErrorKind, retry: string, t: Texts): string {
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
      return error === "start" ? t.startFailed : t.updateFailed;
    default:
      return t.idle;
  }
}
