// Why an update failed, in the player's words. The host rejects
// UpdateFromManifest with its error's text (formats such as
// "not enough disk space: 73.1 MB needed, 2.1 MB free" or "manifest http 500"
// stay); a host may also add its kind beside the text ({ kind, text }). The
// kinds are the update driver's (updater/failure.hpp): the same texts, the
// same kinds, so what the driver does not retry the page does not call a hiccup.
import type { Lang, Texts } from "../i18n";

export type FailureKind = "disk" | "connection" | "server" | "refused" | "write" | "other";

export interface Failure {
  kind: FailureKind;
  /** The technical text, as the host sent it: the details line. */
  text: string;
  /** A full disk: the sizes the host reported, when it did. */
  needed?: string;
  free?: string;
  /** A file that cannot be written: its path, when the text names it. */
  file?: string;
}

const KINDS: ReadonlySet<string> = new Set<FailureKind>(["disk", "connection", "server", "refused", "write", "other"]);

/** The text of a rejection: a plain string, or the text of an object or Error that carries one. */
export function rejectionText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  if (typeof err === "object" && err !== null) {
    const v = err as Record<string, unknown>;
    if (typeof v.text === "string") return v.text;
    if (typeof v.message === "string") return v.message;
  }
  return err === undefined || err === null ? "" : String(err);
}

// The system's words for a file held open or refused (Linux's strerror,
// Windows' FormatMessage in English), at the end of "VERB PATH: reason".
const CANNOT_WRITE =
  /^(?:\S+ )?(.+?): (?:Permission denied|Operation not permitted|Read-only file system|Text file busy|Device or resource busy|Access is denied\.?|The process cannot access the file because .*)$/;
const DISK_FULL = /^(?:\S+ )?(.+?): (?:No space left on device|Disk quota exceeded|There is not enough space on the disk\.?)$/;

/** What went wrong, from the rejection as the host sends it. */
export function readFailure(err: unknown): Failure {
  const text = rejectionText(err);
  const given = typeof err === "object" && err !== null ? (err as Record<string, unknown>).kind : undefined;
  const failure = fromText(text);
  // A kind the host names wins; the text still gives the sizes or the file.
  if (typeof given === "string" && KINDS.has(given) && given !== failure.kind) return { kind: given as FailureKind, text };
  return failure;
}

function fromText(text: string): Failure {
  let m = /^not enough disk space: (.+) needed, (.+) free$/.exec(text);
  if (m) return { kind: "disk", text, needed: m[1], free: m[2] };
  if (DISK_FULL.test(text)) return { kind: "disk", text };
  m = CANNOT_WRITE.exec(text) ?? /^failed to replace (.+) after \d+ attempts$/.exec(text);
  m ??= /^temporary file (.+) is a folder that is not empty$/.exec(text);
  if (m) return { kind: "write", text, file: m[1].replace(/\.part$/, "") };
  if (text.includes(" signature is not valid")) {
    // The signature could not be fetched: that is the line or the server, not a forgery.
    const cause = text.slice(text.indexOf(" signature is not valid") + " signature is not valid".length);
    const inner = cause.startsWith(": ") ? fromText(cause.slice(2)) : null;
    if (inner && (inner.kind === "connection" || isRetriedStatus(inner))) return { ...inner, text };
    return { kind: "refused", text };
  }
  if (
    text.startsWith("unsafe manifest path: ") ||
    text === "manifest is older than the one already installed" ||
    text === "manifest has no signed_at"
  )
    return { kind: "refused", text };
  const status = /(?:^| )http (\d{3})$/.exec(text);
  if (status) return { kind: status[1] === "408" ? "connection" : "server", text };
  if (text.startsWith('Get "')) {
    if (/": (?:refused redirect to |unsupported protocol scheme |stopped after )/.test(text)) return { kind: "server", text };
    return { kind: "connection", text };
  }
  if (text.startsWith("downloads timed out:")) return { kind: "connection", text };
  if (/^(?:json: |checksum mismatch for |download |http: response body larger than )/.test(text) || /^manifest entries /.test(text))
    return { kind: "server", text };
  return { kind: "other", text };
}

function isRetriedStatus(f: Failure): boolean {
  const m = /http (\d{3})$/.exec(f.text);
  return m !== null && (Number(m[1]) >= 500 || m[1] === "429");
}

/** The host's sizes ("73.1 MB") in the page's language ("73,1 MB"). */
function localSize(size: string, lang: Lang): string {
  return lang === "pl" ? size.replace(/(\d)\.(\d)/, "$1,$2") : size;
}

/** The last element of a path, either separator. */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1) || path;
}

/** The reason line: what went wrong and what the player can do, in the page's language. */
export function failureText(f: Failure, folder: string, lang: Lang, t: Texts): string {
  switch (f.kind) {
    case "disk": {
      const where = folder ? t.failDiskWhere.replace("{folder}", folder) : "";
      if (f.needed && f.free)
        return t.failDisk
          .replace("{needed}", localSize(f.needed, lang))
          .replace("{free}", localSize(f.free, lang))
          .replace("{where}", where);
      return t.failDiskFull.replace("{where}", where);
    }
    case "connection":
      return t.failConnection;
    case "server":
      return t.failServer;
    case "refused":
      return t.failRefused;
    case "write":
      return f.file ? t.failWrite.replace("{file}", baseName(f.file)) : t.failWriteAny;
    default:
      return t.updateFailed;
  }
}
