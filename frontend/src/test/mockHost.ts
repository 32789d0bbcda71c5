import { vi } from "vitest";
import { setHost, type InfoResponse, type NewsShort, type TarnwickGlobal } from "../host";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * A stand-in for the shell: every App method is a vi.fn whose default answer
 * suits an idle page; tests replace the ones they drive. `emit` plays a host
 * event to every subscriber.
 */
export function installMockHost(opts: { runtime?: boolean; app?: boolean } = {}) {
  const listeners = new Map<string, Set<(v: unknown) => void>>();
  const latest = new Map<string, unknown>();
  const app = {
    GetServerInfo: vi.fn((_path: string): Promise<InfoResponse | null> => new Promise(() => {})),
    GetNews: vi.fn((_path: string): Promise<NewsShort[] | null> => Promise.resolve([])),
    UpdateFromManifest: vi.fn((_m: string, _d: string): Promise<null> => Promise.resolve(null)),
    PauseUpdate: vi.fn((): Promise<null> => Promise.resolve(null)),
    GetDownloadLimit: vi.fn((): Promise<number> => Promise.resolve(0)),
    SetDownloadLimit: vi.fn((_b: number): Promise<null> => Promise.resolve(null)),
    CheckUpdates: vi.fn(() => Promise.resolve([] as string[])),
    StartGame: vi.fn((): Promise<string> => Promise.resolve("")),
    OpenLink: vi.fn((_url: string): Promise<null> => Promise.resolve(null)),
    GetSiteURL: vi.fn(() => Promise.resolve("https://play.example.test")),
    GetInstallDir: vi.fn(() => Promise.resolve("C:\\Games\\client")),
    GetGameExecutable: vi.fn(() => Promise.resolve("C:\\Games\\client\\Tarnwick.exe")),
    OpenLogFolder: vi.fn((): Promise<null> => Promise.resolve(null)),
  };
  const on = vi.fn((event: string, cb: (v: unknown) => void) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event)!.add(cb);
    return () => {
      listeners.get(event)!.delete(cb);
    };
  });
  const runtime = { on, last: (event: string) => latest.get(event), minimise: vi.fn(), quit: vi.fn() };
  const host: TarnwickGlobal = {};
  if (opts.app !== false) host.App = app;
  if (opts.runtime !== false) host.runtime = runtime;
  setHost(host);
  return {
    app,
    runtime,
    emit(event: string, value: unknown) {
      latest.set(event, value);
      for (const cb of [...(listeners.get(event) ?? [])]) cb(value);
    },
    subscribers(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}

export type MockHost = ReturnType<typeof installMockHost>;
