// What the page offers a screen reader beyond the texts it shows: names for
// the bars and the flag group, the PLAY button's name, the words of the
// progress bars, and the timing of the polite live region.
import { texts, type Lang } from "./i18n";
import { formatBytes, type Transfer } from "./logic/transfer";

export const a11yTexts = {
  en: {
    heading: "Vellari Tarnwick",
    languages: "Language",
    fileBar: "Current file",
    totalBar: "Whole update",
  },
  pl: {
    heading: "Vellari Tarnwick",
    languages: "Język",
    fileBar: "Bieżący plik",
    totalBar: "Cała aktualizacja",
  },
} satisfies Record<Lang, Record<string, string>>;

/**
 * The action alone, as a name a screen reader says well: the drawn label
 * without its glyphs and dots, in sentence case ("↻ TRY AGAIN" → "Try
 * again", "CZEKAJ..." → "Czekaj"). Taken from whatever label PLAY draws, so a
 * new look brings its own name.
 */
export function actionName(label: string, lang: Lang): string {
  const words = label
    .replace(/[^\p{L}\p{N}\s]/gu, " ")
    .replace(/\s+/g, " ")
    .trim()
    .toLocaleLowerCase(lang);
  return words.charAt(0).toLocaleUpperCase(lang) + words.slice(1);
}

/** A drawn label's leading glyphs ("▶ ", "↻ ") apart from its words, so that the glyphs can be hidden from screen readers. */
export function splitGlyphs(label: string): { glyphs: string; words: string } {
  const at = label.search(/[\p{L}\p{N}]/u);
  return at <= 0 ? { glyphs: "", words: label } : { glyphs: label.slice(0, at), words: label.slice(at) };
}

/** A percentage a progress bar may carry: whole, 0 to 100, whatever the host sent. */
export function barValue(percent: number): number {
  return Number.isFinite(percent) ? Math.min(100, Math.max(0, Math.round(percent))) : 0;
}

/** A bar's words: "40 %", or with the download's sizes "40 %, 400 MB of 1.0 GB". */
export function barText(percent: number, lang: Lang, transfer: Transfer | null = null): string {
  const head = barValue(percent) + " %";
  if (!transfer) return head;
  const sizes = texts[lang].sizeOf
    .replace("{done}", formatBytes(transfer.done, lang))
    .replace("{total}", formatBytes(transfer.total, lang));
  return head + ", " + sizes;
}

/** The progress line is said at most this often: more would drown everything else. */
export const PROGRESS_SAY_MS = 10_000;

export interface Spoken {
  /** The polite region's text. */
  polite: string;
  /** The assertive region's text (role="alert"): the failure the page shows, else empty. */
  alert: string;
  /** The phase the last text was said for. */
  phase: string;
  /** When the polite region last changed (ms). */
  at: number;
}

export interface Shown {
  phase: string;
  /** The status line the page shows. */
  status: string;
  /** The progress as the page shows it (percentage and transfer line); "" outside a download. */
  progress: string;
  failed: boolean;
}

export const silent: Spoken = { polite: "", alert: "", phase: "", at: -Infinity };

/**
 * What the live regions say next, from what they said and what the page
 * shows now: a new phase is said at once (a failure in the alert region
 * instead); within a phase the progress line is said only when at least
 * PROGRESS_SAY_MS have passed since the region last changed.
 */
export function nextSpoken(prev: Spoken, shown: Shown, now: number): Spoken {
  if (shown.phase !== prev.phase) {
    if (shown.failed) return { polite: prev.polite, alert: shown.status, phase: shown.phase, at: prev.at };
    return { polite: shown.status, alert: "", phase: shown.phase, at: now };
  }
  if (shown.failed) return shown.status === prev.alert ? prev : { ...prev, alert: shown.status };
  if (shown.progress && shown.progress !== prev.polite && now - prev.at >= PROGRESS_SAY_MS) {
    return { ...prev, polite: shown.progress, at: now };
  }
  return prev;
}
