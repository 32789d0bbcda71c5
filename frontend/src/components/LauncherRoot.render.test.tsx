import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import * as i18n from "../i18n";
import { deferred, installMockHost } from "../test/mockHost";
import { LauncherRoot } from "./LauncherRoot";

// Every panel reads the language on each of its renders: counting the reads
// counts the panels that a host event redraws.
vi.mock("../i18n", async (importOriginal) => {
  const real = await importOriginal<typeof import("../i18n")>();
  return { ...real, useLanguage: vi.fn(real.useLanguage) };
});
const reads = vi.mocked(i18n.useLanguage);

test("a progress event during a download redraws the client panel alone", async () => {
  const host = installMockHost();
  host.app.UpdateFromManifest.mockReturnValue(deferred<null>().promise);
  host.app.StartGame.mockReturnValue(deferred<string>().promise);
  render(<LauncherRoot />);
  await act(async () => {});
  act(() => document.querySelector<HTMLButtonElement>(".ar-play")!.click());
  act(() => host.emit("update:status", "Downloading data/world.pak"));
  await act(async () => {});

  // At download speed these come about 30 times a second; the server and
  // news panels and the header have nothing new to show for them.
  for (const [event, value] of [
    ["update:fileProgress", 0.25],
    ["update:totalProgress", 0.5],
    ["update:transfer", { done: 5e6, total: 1e7, rate: 1e6, eta: 5 }],
  ] as const) {
    reads.mockClear();
    act(() => host.emit(event, value));
    expect(reads, event).toHaveBeenCalledTimes(1);
  }
  expect(document.querySelector(".ar-box-me")!.textContent).toContain("50%");
});
