import type { Lang } from "../i18n";
import type { NewsShort } from "../host";

export const MAX_TITLE = 60;

/** The title shown for one item: its own title, else the first sentence of its text. */
export function newsTitle(item: NewsShort): string {
  const title = typeof item.Title === "string" ? item.Title.trim() : "";
  if (title !== "") return title;
  const text = (typeof item.Description === "string" ? item.Description : "").trim();
  const end = text.search(/[\n.!?]/);
  const part = end < 0 ? text : text.slice(0, end);
  // Lengths are UTF-16 code units, as the web site counts them; the cut
  // itself never splits a character.
  return part.length > MAX_TITLE ? startWithin(part, MAX_TITLE - 3) + "..." : part;
}

/**
 * The longest start of `text` of at most `units` UTF-16 units that ends
 * between two characters as the reader sees them: grapheme clusters where
 * the web view can tell them (an emoji with its skin tone, a letter with its
 * accent, a flag), else whole code points.
 */
export function startWithin(text: string, units: number): string {
  let end = 0;
  const pieces: Iterable<string> = typeof Intl.Segmenter === "function" ? graphemes(text) : text;
  for (const piece of pieces) {
    if (end + piece.length > units) break;
    end += piece.length;
  }
  return text.slice(0, end);
}

function* graphemes(text: string): Generator<string> {
  for (const s of new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)) yield s.segment;
}

/** The full address for a site path, or null while the site is unknown. */
export function siteLink(siteURL: string, path: string, lang: Lang): string | null {
  if (!siteURL) return null;
  return siteURL + path + (path.includes("?") ? "&" : "?") + "lang=" + lang;
}

export function itemPath(item: NewsShort): string {
  return typeof item.Id === "number" && item.Id !== 0 ? "/index.php?view=" + item.Id : "/index.php";
}

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

function isLeap(y: number): boolean {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

function daysIn(year: number, month: number): number {
  return [31, isLeap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1];
}

/** Reads an RFC 3339 date-time; null when it is not one. */
export function parseDateTime(text: unknown): Date | null {
  if (typeof text !== "string") return null;
  const m = RFC3339.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return null;
  if (hour > 23 || minute > 59 || second > 60) return null;
  let offset = 0;
  if (m[9]) {
    const oh = Number(m[10]);
    const om = Number(m[11]);
    if (oh > 23 || om > 59) return null;
    offset = (m[9] === "-" ? -1 : 1) * (oh * 60 + om);
  }
  const ms = m[7] ? Math.floor(Number("0" + m[7]) * 1000) : 0;
  const d = new Date(0);
  // setUTCFullYear keeps years below 100 as they are (Date.UTC would add 1900).
  d.setUTCFullYear(year, month - 1, day);
  d.setUTCHours(hour, minute - offset, Math.min(second, 59), ms);
  return Number.isNaN(d.getTime()) ? null : d;
}

// An item without a date carries the zero time of the server's language,
// 0001-01-01T00:00:00Z, written in UTC or in some zone: within a day of it
// there is no real date to show.
const ZERO_TIME_MS = parseDateTime("0001-01-01T00:00:00Z")!.getTime();
const DAY_MS = 24 * 60 * 60 * 1000;

export function isZeroTime(d: Date): boolean {
  return Math.abs(d.getTime() - ZERO_TIME_MS) < DAY_MS;
}

/** The item's calendar day in the machine's time zone, by the language's locale; empty without a date. */
export function newsDate(createdAt: unknown, lang: Lang): string {
  const d = parseDateTime(createdAt);
  if (!d || isZeroTime(d)) return "";
  return new Intl.DateTimeFormat(lang === "pl" ? "pl-PL" : "en-GB").format(d);
}
