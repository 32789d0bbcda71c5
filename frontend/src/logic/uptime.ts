import type { InfoResponse } from "../host";

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/** Reads the server's uptime text as seconds; anything that is not wholly a number is 0. */
export function parseUptime(text: unknown): number {
  if (typeof text !== "string") return 0;
  const s = text.trim();
  if (!DECIMAL.test(s)) return 0;
  const n = Number(s);
  return Number.isFinite(n) ? n : 0;
}

const two = (n: number) => (n < 10 ? "0" + n : String(n));

/** HH:MM:SS with hours unwrapped; negative or unreadable values show as zero. */
export function formatUptime(seconds: number): string {
  let whole = Math.floor(seconds);
  if (!Number.isFinite(whole) || whole < 0) whole = 0;
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return `${two(h)}:${two(m)}:${two(s)}`;
}

export interface ServerReading {
  status: "online" | "offline";
  players: number;
  uptime: number;
}

export function readServerInfo(info: InfoResponse | null | undefined): ServerReading {
  const uptime = parseUptime(info?.ServerInfo?.Uptime ?? "");
  const flag = info?.Online;
  const online = flag === undefined || flag === null ? uptime > 0 : flag === true;
  const count = info?.Players?.Online;
  return {
    status: online ? "online" : "offline",
    players: typeof count === "number" ? count : 0,
    uptime: online ? uptime : 0,
  };
}
