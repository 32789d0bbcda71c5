// The line under the client panel's bars: bytes, speed and time left of the
// running download, from the host's update:transfer event.
import type { Lang, Texts } from "../i18n";

export interface Transfer {
  done: number;
  total: number;
  rate: number;
  /** Seconds; null while the host does not know. */
  eta: number | null;
}

const whole = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;

/** The event's value when it is one; anything else is no line. */
export function readTransfer(value: unknown): Transfer | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (!whole(v.done) || !whole(v.total) || !whole(v.rate)) return null;
  const eta = whole(v.eta) ? v.eta : null;
  return { done: Math.min(v.done, v.total), total: v.total, rate: v.rate, eta };
}

const UNITS = ["B", "kB", "MB", "GB", "TB"];
const formats = new Map<string, Intl.NumberFormat>();
function number(lang: Lang, digits: number): Intl.NumberFormat {
  const key = lang + digits;
  let f = formats.get(key);
  if (!f) {
    f = new Intl.NumberFormat(lang, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false });
    formats.set(key, f);
  }
  return f;
}

/** Bytes in powers of 1000, three figures at most: "312 MB", "2.1 GB", "12.4 MB" ("2,1 GB" in Polish). */
export function formatBytes(bytes: number, lang: Lang): string {
  let v = Math.max(0, bytes);
  let u = 0;
  while (u < UNITS.length - 1 && v >= 1000) {
    v /= 1000;
    u++;
  }
  if (u === 0) return number(lang, 0).format(Math.round(v)) + " B";
  // One decimal below 100; a value that rounds up to 1000 reads as the next unit.
  let digits = v < 99.95 ? 1 : 0;
  if (digits === 0 && Math.round(v) >= 1000 && u < UNITS.length - 1) {
    v /= 1000;
    u++;
    digits = 1;
  }
  return number(lang, digits).format(v) + " " + UNITS[u];
}

/**
 * The time left, rounded so that it does not jump: exact seconds up to 10,
 * then steps of 5 s below a minute, whole minutes (up) below an hour, then
 * hours and minutes. Also the number the sentence agrees with.
 */
export function roundTimeLeft(seconds: number): { text: string; count: number } {
  const s = Math.max(0, Math.ceil(seconds));
  if (s <= 10) return { text: `${s} s`, count: s };
  if (s < 60) {
    const r = Math.min(60, Math.ceil(s / 5) * 5);
    return r === 60 ? { text: "1 min", count: 1 } : { text: `${r} s`, count: r };
  }
  const minutes = Math.ceil(s / 60);
  if (minutes < 60) return { text: `${minutes} min`, count: minutes };
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return { text: m === 0 ? `${h} h` : `${h} h ${m} min`, count: h };
}

/** "3 min left"; in Polish the verb agrees with the number ("została 1 min", "zostały 3 min", "zostało 5 min"). */
export function formatTimeLeft(seconds: number, t: Texts): string {
  const { text, count } = roundTimeLeft(seconds);
  const tens = count % 100;
  const form =
    count === 1
      ? t.leftOne
      : count % 10 >= 2 && count % 10 <= 4 && (tens < 12 || tens > 14)
        ? t.leftFew
        : t.leftMany;
  return form.replace("{time}", text);
}

/** "312 MB of 2.1 GB · 12.4 MB/s · 3 min left"; only the sizes while paused. */
export function transferLine(tr: Transfer, lang: Lang, t: Texts, paused = false): string {
  const sizes = t.sizeOf.replace("{done}", formatBytes(tr.done, lang)).replace("{total}", formatBytes(tr.total, lang));
  if (paused) return sizes;
  const parts = [sizes, formatBytes(tr.rate, lang) + "/s"];
  if (tr.eta !== null) parts.push(formatTimeLeft(tr.eta, t));
  return parts.join(" · ");
}

/** The download limits the player may pick, in bytes per second (0: none). */
export const LIMIT_CHOICES = [0, 1e6, 2e6, 5e6, 10e6, 20e6, 50e6];

/** A limit as the list and the control's name show it: "No limit", "5 MB/s". */
export function limitText(bytesPerSecond: number, lang: Lang, t: Texts): string {
  return bytesPerSecond > 0 ? formatBytes(bytesPerSecond, lang).replace(/[.,]0 /, " ") + "/s" : t.noLimit;
}

/** The line changes at most this often: a figure that moves faster cannot be read. */
export const LINE_INTERVAL_MS = 1000;

/**
 * Calls `fn` at once, then at most once per `ms` with the latest value
 * (none is lost at the end). `cancel` drops a value still waiting.
 */
export function atMostEvery<T>(ms: number, fn: (value: T) => void): { push: (value: T) => void; cancel: () => void } {
  let last = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let latest: T;
  const fire = () => {
    timer = null;
    last = Date.now();
    fn(latest);
  };
  return {
    push(value: T) {
      latest = value;
      if (timer !== null) return;
      const wait = last + ms - Date.now();
      if (wait <= 0) fire();
      else timer = setTimeout(fire, wait);
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
