// The one door between the page and the desktop shell. The shell injects
// `window.tarnwick` before any of our scripts run; a plain browser and the
// tests have none, and every function here then degrades quietly.

export interface ServerInfo {
  IP?: string;
  ServerName?: string;
  Port?: string;
  Location?: string;
  URL?: string;
  Server?: string;
  Version?: string;
  Client?: string;
  Uptime?: string | null;
}

export interface Players {
  Online?: number | null;
  Max?: number | null;
  Peak?: number | null;
}

export interface InfoResponse {
  Version?: string;
  Online?: boolean | null;
  ServerInfo?: ServerInfo | null;
  Players?: Players | null;
}

export interface NewsShort {
  CreatedAt?: string | null;
  IconID?: number | null;
  Description?: string | null;
  Id?: number | null;
  Title?: string | null;
}

export interface TarnwickApp {
  GetServerInfo(path: string): Promise<InfoResponse | null>;
  GetNews(path: string): Promise<NewsShort[] | null>;
  UpdateFromManifest(manifestPath: string, installDir: string): Promise<null>;
  PauseUpdate(): Promise<null>;
  GetDownloadLimit(): Promise<number>;
  SetDownloadLimit(bytesPerSecond: number): Promise<null>;
  CheckUpdates(): Promise<string[]>;
  StartGame(): Promise<string>;
  OpenLink(url: string): Promise<null>;
  GetSiteURL(): Promise<string>;
  GetInstallDir(): Promise<string>;
  GetGameExecutable(): Promise<string>;
  OpenLogFolder(): Promise<null>;
}

export interface TarnwickRuntime {
  on(event: string, callback: (value: unknown) => void): () => void;
  /** The latest value of the event the page has been sent, if any. */
  last(event: string): unknown;
  minimise(): void;
  quit(): void;
}

export interface TarnwickGlobal {
  App?: Partial<TarnwickApp>;
  runtime?: Partial<TarnwickRuntime>;
}

declare global {
  interface Window {
    tarnwick?: TarnwickGlobal;
  }
}

export type HostEvent =
  | "update:status"
  | "update:totalProgress"
  | "update:fileProgress"
  | "update:transfer"
  // The running transfer with the most bytes to come ({ file, others }).
  | "update:fetching"
  // The window gained (true) or lost (false) the keyboard focus.
  | "window:focus"
  // A game started from here runs (true) or none runs any more (false).
  | "game:running";

/** The exact rejection of UpdateFromManifest that a pause ends it with: no failure. */
export const PAUSED = "paused";

// Taken once, when the script first runs: the shell has injected it by then,
// and nothing replaces it while the page lives.
let host: TarnwickGlobal | undefined = typeof window === "undefined" ? undefined : window.tarnwick;

/** Puts another host in place of the shell's (tests, previews). */
export function setHost(next: TarnwickGlobal | undefined): void {
  host = next;
}

export function hasBridge(): boolean {
  return host?.App != null;
}

export function canSubscribe(): boolean {
  return typeof host?.runtime?.on === "function";
}

/** Subscribes when the runtime can; returns the function that ends it, or null. */
export function subscribe(event: HostEvent, callback: (value: unknown) => void): (() => void) | null {
  const on = host?.runtime?.on;
  if (typeof on !== "function") return null;
  const off = on.call(host!.runtime, event, callback);
  return typeof off === "function" ? off : null;
}

/**
 * Subscribes to an event that tells a state, and hands the callback the
 * state the host told before this subscription (the page's runtime starts
 * long before the page subscribes), if any.
 */
export function subscribeState(event: HostEvent, callback: (value: unknown) => void): (() => void) | null {
  const off = subscribe(event, callback);
  const last = host?.runtime?.last;
  if (off && typeof last === "function") {
    const value = last.call(host!.runtime, event);
    if (value !== undefined) callback(value);
  }
  return off;
}

export function minimiseWindow(): void {
  const rt = host?.runtime;
  if (rt && typeof rt.minimise === "function") rt.minimise();
}

export function quitLauncher(): void {
  const rt = host?.runtime;
  if (rt && typeof rt.quit === "function") rt.quit();
}

type Method = keyof TarnwickApp;

function call<M extends Method>(method: M, ...args: Parameters<TarnwickApp[M]>): ReturnType<TarnwickApp[M]> {
  const app = host?.App;
  const fn = app?.[method] as ((...a: unknown[]) => unknown) | undefined;
  if (typeof fn !== "function") {
    return Promise.reject(`${method}: no bridge to the launcher`) as ReturnType<TarnwickApp[M]>;
  }
  try {
    return Promise.resolve(fn.apply(app, args)) as ReturnType<TarnwickApp[M]>;
  } catch (err) {
    return Promise.reject(err) as ReturnType<TarnwickApp[M]>;
  }
}

export const App = {
  GetServerInfo: (path: string) => call("GetServerInfo", path),
  GetNews: (path: string) => call("GetNews", path),
  UpdateFromManifest: (manifestPath: string, installDir: string) =>
    call("UpdateFromManifest", manifestPath, installDir),
  PauseUpdate: () => call("PauseUpdate"),
  GetDownloadLimit: () => call("GetDownloadLimit"),
  SetDownloadLimit: (bytesPerSecond: number) => call("SetDownloadLimit", bytesPerSecond),
  StartGame: () => call("StartGame"),
  OpenLink: (url: string) => call("OpenLink", url),
  GetSiteURL: () => call("GetSiteURL"),
  GetInstallDir: () => call("GetInstallDir"),
  OpenLogFolder: () => call("OpenLogFolder"),
};
