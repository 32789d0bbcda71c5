// What a screen reader hears from the page's live regions through a PLAY
// flow, in both languages: at start, during a download, on pause, on failure.
import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import { PAUSED } from "../host";
import { deferred, installMockHost, type MockHost } from "../test/mockHost";
import { PROGRESS_SAY_MS } from "../a11y";
import { LauncherRoot } from "./LauncherRoot";

let host: MockHost;

beforeEach(() => {
  vi.useFakeTimers();
  host = installMockHost();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const flush = () => act(async () => {});
const polite = () => document.querySelector('[role="status"]')!.textContent;
const alert = () => document.querySelector('[role="alert"]')!.textContent;
const press = () => act(() => document.querySelector<HTMLButtonElement>(".ar-play")!.click());
const emit = (event: string, value: unknown) => act(() => host.emit(event, value));
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

const SAID = {
  en: {
    downloading: "Downloading: world.pak",
    progress1: "40 %, 409 MB of 1.0 GB · 5.0 MB/s · 2 min left",
    progress2: "55 %, 550 MB of 1.0 GB · 5.0 MB/s · 2 min left",
    paused: "Download paused. Press RESUME to go on.",
    failed: "Could not download the update. Try again.",
  },
  pl: {
    downloading: "Pobieranie: world.pak",
    progress1: "40 %, 409 MB z 1,0 GB · 5,0 MB/s · zostały 2 min",
    progress2: "55 %, 550 MB z 1,0 GB · 5,0 MB/s · zostały 2 min",
    paused: "Pobieranie wstrzymane. Naciśnij WZNÓW.",
    failed: "Nie udało się pobrać aktualizacji. Spróbuj ponownie.",
  },
};

test.each(["en", "pl"] as const)("the live regions through a download, a pause and a failure (%s)", async (lang) => {
  window.localStorage.setItem("launcher.lang", lang);
  const said = SAID[lang];
  const first = deferred<null>();
  const second = deferred<null>();
  host.app.UpdateFromManifest.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
  render(<LauncherRoot />);
  await flush();

  // At start nothing is said: the page itself is read.
  expect([polite(), alert()]).toEqual(["", ""]);

  press();
  await flush();
  emit("update:status", "Downloading data/world.pak");
  emit("update:totalProgress", 0.4);
  emit("update:transfer", { done: 400e6, total: 1e9, rate: 5e6, eta: 100 });
  expect(polite()).toBe(said.downloading);

  // The progress moves every second; it is said no sooner than 10 s after
  // the phase, then with the latest figures.
  for (let s = 1; s < 10; s++) {
    wait(1000);
    emit("update:transfer", { done: (400 + s) * 1e6, total: 1e9, rate: 5e6, eta: 100 });
  }
  expect(polite()).toBe(said.downloading);
  wait(1000);
  expect(polite()).toBe(said.progress1);
  // A change 9 s later waits for its turn, and is said then though nothing moves after it.
  wait(PROGRESS_SAY_MS - 1000);
  emit("update:totalProgress", 0.55);
  emit("update:transfer", { done: 550e6, total: 1e9, rate: 5e6, eta: 100 });
  expect(polite()).toBe(said.progress1);
  wait(999);
  expect(polite()).toBe(said.progress1);
  wait(1);
  expect(polite()).toBe(said.progress2);
  expect(alert()).toBe("");

  await act(async () => first.reject(PAUSED));
  expect(polite()).toBe(said.paused);
  expect(alert()).toBe("");

  press();
  await flush();
  await act(async () => second.reject("update failed after 4 attempts"));
  expect(alert()).toBe(said.failed);
  // The failure is the alert's alone.
  expect(polite()).not.toBe(said.failed);
});
