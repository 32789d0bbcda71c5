// What a host status text does to the play state.
export type StatusAction =
  | { kind: "downloading"; file: string }
  | { kind: "retrying"; retry: string }
  | { kind: "uptodate" }
  | { kind: "newerLauncher" }
  | { kind: "none" };

const DOWNLOADING = "Downloading ";
const RETRYING = "Retrying ";

export function readStatus(text: unknown): StatusAction {
  if (typeof text !== "string") return { kind: "none" };
  if (text.startsWith(DOWNLOADING)) {
    const path = text.slice(DOWNLOADING.length);
    // Only "/" separates: the host sends manifest paths, and a "\" there is
    // part of a name, not a folder boundary.
    const file = path.slice(path.lastIndexOf("/") + 1);
    return { kind: "downloading", file };
  }
  if (text.startsWith(RETRYING)) {
    return { kind: "retrying", retry: text.slice(RETRYING.length) };
  }
  if (text === "Up to date" || text === "Ready") return { kind: "uptodate" };
  // A launcher the system's package manager installed does not replace itself.
  if (text === "Launcher update available") return { kind: "newerLauncher" };
  return { kind: "none" };
}

/** A progress fraction as a whole percentage: halves up, never clamped. */
export function toPercent(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 0;
  const p = Math.round(value * 100);
  // Math.round gives -0 for small negative products; show it as 0.
  return p === 0 ? 0 : p;
}
