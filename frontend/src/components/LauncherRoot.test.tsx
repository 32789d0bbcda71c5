import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import { deferred, installMockHost, type MockHost } from "../test/mockHost";
import { DISCORD_URL, LauncherRoot, QUIET_RELEASE_MS } from "./LauncherRoot";

const flush = () => act(async () => {});

let host: MockHost;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  host = installMockHost();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const playButton = () => document.querySelector<HTMLButtonElement>(".ar-play")!;
const playText = () => playButton().textContent;
// The line under the bars: one line, or two for a failure's reason.
const statusLine = () => document.querySelector(".ar-box-me")!.children[3]!;
const clientPanel = () => screen.getByText("YOUR CLIENT").closest("section")!;
const totalPercent = () => within(clientPanel()).getByText(/^\d+%$/).textContent;
const fileFill = () => document.querySelector<HTMLElement>(".ar-box-me .ar-hp")!;

async function mountReady() {
  const view = render(<LauncherRoot />);
  await flush();
  return view;
}

/** Press PLAY with UpdateFromManifest and StartGame held open until the test settles them. */
function holdFlow() {
  const update = deferred<null>();
  const start = deferred<string>();
  host.app.UpdateFromManifest.mockReturnValue(update.promise);
  host.app.StartGame.mockReturnValue(start.promise);
  return { update, start };
}

// The notice under the news (the live regions are alerts too, always present).
function notice(): HTMLElement {
  const el = document.querySelector<HTMLElement>(".ar-notice");
  if (!el) throw new Error("no notice");
  return el;
}

describe("mount", () => {
  test("sets the document language, subscribes in order and asks for the folder and the site", async () => {
    window.localStorage.setItem("launcher.lang", "pl");
    await mountReady();
    expect(document.documentElement.lang).toBe("pl");
    expect(host.runtime.on.mock.calls.map((c) => c[0])).toEqual([
      "update:status",
      "update:totalProgress",
      "update:fileProgress",
      "update:transfer",
      "update:fetching",
      "window:focus",
      "game:running",
    ]);
    expect(host.app.GetInstallDir).toHaveBeenCalledTimes(1);
    expect(host.app.GetSiteURL).toHaveBeenCalledTimes(1);
  });

  test("lays out the frame's children in order", async () => {
    await mountReady();
    const root = document.querySelector(".ar-root")!;
    const kids = [...root.children].map((el) => el.className.split(" ")[0]);
    expect(kids).toEqual([
      "ar-speed",
      "ar-slash",
      "ar-slash-line",
      "ar-header",
      "ar-sr-only",
      "ar-logo",
      "ar-box",
      "bt-stage",
      "ar-box",
      "ar-dialog",
      "ar-cmds",
    ]);
    const logo = screen.getByAltText("Vellari Tarnwick") as HTMLImageElement;
    expect(logo.getAttribute("draggable")).toBe("false");
    expect(logo.style.left).toBe("44px");
    expect(logo.style.top).toBe("72px");
    expect(logo.style.width).toBe("500px");
    const cmds = [...document.querySelector(".ar-cmds")!.children].map((el) => el.className);
    expect(cmds).toEqual(["ar-cmd ar-play", "ar-cmd ar-cmd-alt", "ar-cmd ar-cmd-alt"]);
  });

  test("unmount ends every subscription", async () => {
    const view = await mountReady();
    expect(host.subscribers("update:status")).toBe(1);
    view.unmount();
    expect(host.subscribers("update:status")).toBe(0);
    expect(host.subscribers("update:totalProgress")).toBe(0);
    expect(host.subscribers("update:fileProgress")).toBe(0);
    expect(host.subscribers("window:focus")).toBe(0);
    expect(host.subscribers("game:running")).toBe(0);
  });

  test("a GetInstallDir that keeps failing is logged and every PLAY then fails the update without an update call", async () => {
    host.app.GetInstallDir.mockRejectedValue("no folder");
    await mountReady();
    expect(consoleError).toHaveBeenCalledWith("GetInstallDir", "no folder");
    fireEvent.click(playButton());
    await flush();
    expect(host.app.GetInstallDir).toHaveBeenCalledTimes(2);
    expect(consoleError.mock.calls.filter((c: unknown[]) => c[0] === "GetInstallDir")).toHaveLength(2);
    expect(host.app.UpdateFromManifest).not.toHaveBeenCalled();
    expect(statusLine()).toHaveTextContent("Could not download the update. Try again.");
    expect(playText()).toContain("↻ TRY AGAIN");
    expect(consoleError).toHaveBeenCalledWith("update", expect.objectContaining({ message: "install folder not ready" }));
  });

  test.each([
    ["en", "The launcher cannot write to its folder, so it cannot install the game. Install it with the installer, or move the launcher's folder"],
    ["pl", "Launcher nie może zapisywać w swoim folderze, więc nie zainstaluje gry. Zainstaluj go instalatorem albo przenieś folder launchera"],
  ])("a folder the launcher cannot write is told at start, before any PLAY (%s)", async (lang, words) => {
    window.localStorage.setItem("launcher.lang", lang);
    host.app.GetInstallDir.mockRejectedValue("cannot write the install folder C:\\Program Files\\VT\\client: Access is denied.");
    await mountReady();
    expect(notice()).toHaveTextContent(words);
    expect(host.app.UpdateFromManifest).not.toHaveBeenCalled();
    // Still so at PLAY: asked again, refused again, no update started.
    fireEvent.click(playButton());
    await flush();
    expect(host.app.GetInstallDir).toHaveBeenCalledTimes(2);
    expect(host.app.UpdateFromManifest).not.toHaveBeenCalled();
    expect(notice()).toHaveTextContent(words);
  });

  test("other refusals of GetInstallDir show no notice", async () => {
    host.app.GetInstallDir.mockRejectedValue("no folder");
    await mountReady();
    expect(document.querySelector(".ar-notice")).toBeNull();
  });

  test("a newer launcher for the package manager is told without stopping PLAY", async () => {
    await mountReady();
    expect(document.querySelector(".ar-notice")).toBeNull();
    act(() => host.emit("update:status", "Launcher update available"));
    expect(notice()).toHaveTextContent("A newer launcher is available. Update it with your system's package manager.");
    expect(playButton()).not.toBeDisabled();
  });

  test.each([
    ["refused", () => Promise.reject("busy")],
    ["answered empty", () => Promise.resolve("")],
  ])("a start-up GetInstallDir that %s is asked again when PLAY is pressed", async (_, first) => {
    host.app.GetInstallDir.mockImplementationOnce(first);
    await mountReady();
    expect(host.app.GetInstallDir).toHaveBeenCalledTimes(1);
    fireEvent.click(playButton());
    await flush();
    expect(host.app.GetInstallDir).toHaveBeenCalledTimes(2);
    expect(host.app.UpdateFromManifest).toHaveBeenCalledWith("/client/manifest.php", "C:\\Games\\client");
    expect(statusLine()).toHaveTextContent("Game started. Good luck, Trainer!");

    // Known now: the next flow does not ask again.
    fireEvent.click(playButton());
    await flush();
    expect(host.app.GetInstallDir).toHaveBeenCalledTimes(2);
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(2);
  });

  test("PLAY stays disabled while the folder is asked again", async () => {
    host.app.GetInstallDir.mockRejectedValueOnce("busy");
    const again = deferred<string>();
    host.app.GetInstallDir.mockReturnValueOnce(again.promise);
    holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    expect(playButton()).toBeDisabled();
    fireEvent.click(playButton());
    await flush();
    expect(host.app.GetInstallDir).toHaveBeenCalledTimes(2);
    await act(async () => again.resolve("E:\\client"));
    expect(host.app.UpdateFromManifest.mock.calls).toEqual([["/client/manifest.php", "E:\\client"]]);
  });

  test("a failed GetSiteURL leaves RANKING doing nothing, silently", async () => {
    host.app.GetSiteURL.mockRejectedValue("boom");
    await mountReady();
    fireEvent.click(screen.getByText("RANKING"));
    await flush();
    expect(host.app.OpenLink).not.toHaveBeenCalled();
    expect(consoleError).not.toHaveBeenCalled();
  });

  test("PLAY before GetInstallDir has answered ends at once in the update error", async () => {
    host.app.GetInstallDir.mockReturnValue(new Promise(() => {}));
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).not.toHaveBeenCalled();
    expect(statusLine()).toHaveTextContent("Could not download the update. Try again.");
    expect(statusLine()).toHaveClass("text-[#ff6b77]");
  });
});

describe("resting while the player is elsewhere", () => {
  // While the battle plays its sprites step their sheets every few hundred ms.
  const stage = () => document.querySelector(".bt-stage")!.innerHTML;
  const stepsWithin = (ms: number) => {
    const before = stage();
    act(() => vi.advanceTimersByTime(ms));
    return stage() !== before;
  };

  test("10 s without the focus hold the stage while texts and progress go on; the focus back plays on at once", async () => {
    vi.useFakeTimers();
    await mountReady();
    act(() => vi.advanceTimersByTime(1200)); // both creatures have entered
    act(() => host.emit("window:focus", false));
    act(() => vi.advanceTimersByTime(8000));
    expect(stepsWithin(1000)).toBe(true);
    act(() => vi.advanceTimersByTime(1000));
    expect(stepsWithin(5000)).toBe(false);
    act(() => {
      host.emit("update:status", "Downloading TarnwickLauncher.exe");
      host.emit("update:totalProgress", 0.4);
    });
    expect(statusLine()).toHaveTextContent("TarnwickLauncher.exe");
    expect(totalPercent()).toBe("40%");
    act(() => host.emit("window:focus", true));
    expect(stepsWithin(1000)).toBe(true);
  });

  test("a running game holds the stage whatever has the focus, its end plays on", async () => {
    vi.useFakeTimers();
    await mountReady();
    act(() => vi.advanceTimersByTime(1200));
    act(() => {
      host.emit("window:focus", true);
      host.emit("game:running", true);
    });
    expect(stepsWithin(5000)).toBe(false);
    act(() => host.emit("game:running", false));
    expect(stepsWithin(1000)).toBe(true);
  });

  test("a focus lost before the page subscribed counts too", async () => {
    vi.useFakeTimers();
    host.emit("window:focus", false);
    await mountReady();
    act(() => vi.advanceTimersByTime(10_000));
    expect(stepsWithin(5000)).toBe(false);
    act(() => host.emit("window:focus", true));
    expect(stepsWithin(1000)).toBe(true);
  });

  test("unmounting forgets what the host said", async () => {
    vi.useFakeTimers();
    const view = await mountReady();
    act(() => host.emit("game:running", true));
    view.unmount();
    const { pageRest } = await import("../rest");
    expect(pageRest.resting()).toBe(false);
  });
});

describe("without the shell", () => {
  test("no runtime: the page renders and makes no subscriptions", async () => {
    host = installMockHost({ runtime: false });
    await mountReady();
    expect(playText()).toContain("▶ PLAY");
    expect(host.app.GetInstallDir).toHaveBeenCalled();
  });

  test("no bridge: the start-up calls are skipped and PLAY fails the update", async () => {
    host = installMockHost({ app: false });
    await mountReady();
    expect(host.app.GetInstallDir).not.toHaveBeenCalled();
    fireEvent.click(playButton());
    await flush();
    expect(statusLine()).toHaveTextContent("Could not download the update. Try again.");
  });

  test("no host at all still renders every panel", async () => {
    const { setHost } = await import("../host");
    setHost(undefined);
    await mountReady();
    expect(screen.getByText("GAME SERVER")).toBeInTheDocument();
    expect(screen.getByText("YOUR CLIENT")).toBeInTheDocument();
    expect(screen.getByText("Latest News")).toBeInTheDocument();
    fireEvent.click(screen.getByLabelText("Close"));
  });
});

describe("PLAY flow", () => {
  test("runs update then start, following the host's events", async () => {
    const { update, start } = holdFlow();
    await mountReady();
    expect(statusLine()).toHaveTextContent("Press PLAY to check your files and start.");

    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).toHaveBeenCalledWith("/client/manifest.php", "C:\\Games\\client");
    expect(statusLine()).toHaveTextContent("Checking files...");
    expect(playButton()).toBeDisabled();
    expect(playText()).toContain("WAIT...");

    act(() => {
      host.emit("update:status", "Downloading data/maps/world.pak");
      host.emit("update:totalProgress", 0.125);
      host.emit("update:fileProgress", 0.285);
    });
    expect(statusLine()).toHaveTextContent("Downloading: world.pak");
    expect(statusLine()).toHaveAttribute("title", "Downloading: world.pak");
    expect(totalPercent()).toBe("13%");
    expect(fileFill().style.width).toBe("28%");

    act(() => host.emit("update:status", "Retrying 1/3"));
    expect(statusLine()).toHaveTextContent("Connection hiccup, trying again (1/3)...");
    expect(playButton()).toBeDisabled();

    await act(async () => update.resolve(null));
    expect(totalPercent()).toBe("100%");
    expect(fileFill().style.width).toBe("100%");
    expect(statusLine()).toHaveTextContent("Starting the game...");
    expect(playText()).toContain("LAUNCHING");
    expect(playText()).toContain("GAME IS STARTING...");
    expect(document.querySelector(".ar-play .ar-spin")).not.toBeNull();
    expect(host.app.StartGame).toHaveBeenCalledTimes(1);

    await act(async () => start.resolve("started"));
    expect(statusLine()).toHaveTextContent("Game started. Good luck, Trainer!");
    expect(playButton()).toBeEnabled();
    expect(playText()).toContain("▶ PLAY");
    expect(playText()).toContain("START BATTLE");
  });

  test("a press while the flow is busy does nothing", async () => {
    holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    act(() => host.emit("update:status", "Downloading a.pak"));
    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(1);
  });

  test("two presses before the page redraws start one flow", async () => {
    holdFlow();
    await mountReady();
    act(() => {
      playButton().click();
      playButton().click();
    });
    await flush();
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(1);
  });

  test("a failed update shows TRY AGAIN, and TRY AGAIN runs the whole flow again", async () => {
    const first = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    await act(async () => first.update.reject("manifest http 500"));
    expect(consoleError).toHaveBeenCalledWith("update", "manifest http 500");
    expect(playText()).toContain("↻ TRY AGAIN");
    expect(playButton()).toBeEnabled();
    expect(statusLine()).toHaveTextContent("The update files on the server are broken or incomplete. Try again later.");
    expect(host.app.StartGame).not.toHaveBeenCalled();

    holdFlow();
    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(2);
    expect(statusLine()).toHaveTextContent("Checking files...");
  });

  test("a failed start shows its own text; the next PLAY clears it and updates first", async () => {
    const first = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    await act(async () => first.update.resolve(null));
    await act(async () => first.start.reject("error execute client"));
    expect(consoleError).toHaveBeenCalledWith("start", "error execute client");
    expect(statusLine()).toHaveTextContent("Could not start the game. Try again.");
    expect(totalPercent()).toBe("100%");

    const second = holdFlow();
    fireEvent.click(playButton());
    await flush();
    expect(totalPercent()).toBe("0%");
    expect(fileFill().style.width).toBe("0%");
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(2);
    await act(async () => second.update.reject("x"));
    expect(statusLine()).toHaveTextContent("Could not download the update. Try again.");
  });

  test("PLAY after launched starts another game", async () => {
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    expect(statusLine()).toHaveTextContent("Game started. Good luck, Trainer!");
    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(2);
    expect(host.app.StartGame).toHaveBeenCalledTimes(2);
  });

  test("a status during launching still changes the phase, and StartGame's result then wins", async () => {
    const { update, start } = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    await act(async () => update.resolve(null));
    act(() => host.emit("update:status", "Downloading late.pak"));
    expect(statusLine()).toHaveTextContent("Downloading: late.pak");
    await act(async () => start.resolve(""));
    expect(statusLine()).toHaveTextContent("Game started. Good luck, Trainer!");
  });

  test("file name and retry text survive a new press; percentages do not", async () => {
    const first = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    act(() => {
      host.emit("update:status", "Downloading a/b.pak");
      host.emit("update:status", "Retrying 3/3");
      host.emit("update:totalProgress", 0.5);
    });
    await act(async () => first.update.reject("x"));
    holdFlow();
    fireEvent.click(playButton());
    await flush();
    expect(totalPercent()).toBe("0%");
    act(() => host.emit("update:status", "Retrying 1/3"));
    expect(statusLine()).toHaveTextContent("(1/3)");
    act(() => host.emit("update:status", "Downloading c.pak"));
    expect(statusLine()).toHaveTextContent("Downloading: c.pak");
  });

  test("statuses are case-sensitive and exact", async () => {
    holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    for (const s of ["Up to date ", "ready", "Restarting launcher"]) {
      act(() => host.emit("update:status", s));
      expect(statusLine()).toHaveTextContent("Checking files...");
    }
    act(() => host.emit("update:status", "Ready"));
    expect(statusLine()).toHaveTextContent("Client is up to date.");
  });
});

describe("pause", () => {
  const transferLine = () => document.querySelector(".ar-transfer")!.textContent;
  const pauseButton = () => screen.queryByRole("button", { name: "Pause the download" });

  test("pause settles the update as paused: no error look, bars and line stay, RESUME runs the flow again", async () => {
    const first = holdFlow();
    await mountReady();
    expect(pauseButton()).toBeNull();
    fireEvent.click(playButton());
    await flush();
    act(() => host.emit("update:status", "Downloading data/world.pak"));
    act(() => host.emit("update:totalProgress", 0.4));
    act(() => host.emit("update:transfer", { done: 312e6, total: 2.1e9, rate: 12.4e6, eta: 180 }));
    expect(transferLine()).toBe("312 MB of 2.1 GB · 12.4 MB/s · 3 min left");

    fireEvent.click(pauseButton()!);
    expect(host.app.PauseUpdate).toHaveBeenCalledTimes(1);
    await act(async () => first.update.reject("paused"));
    expect(playText()).toContain("▶ RESUME");
    expect(playButton()).not.toBeDisabled();
    expect(statusLine()).toHaveTextContent("Download paused. Press RESUME to go on.");
    expect(totalPercent()).toBe("40%");
    expect(transferLine()).toBe("312 MB of 2.1 GB");
    expect(pauseButton()).toBeNull();
    expect(consoleError).not.toHaveBeenCalled();
    expect(host.app.StartGame).not.toHaveBeenCalled();

    const second = holdFlow();
    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(2);
    expect(transferLine()).toBe("");
    await act(async () => second.update.resolve(null));
    expect(host.app.StartGame).toHaveBeenCalledTimes(1);
  });

  test("any other rejection is still a failure", async () => {
    const flow = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    await act(async () => flow.update.reject("Paused"));
    expect(playText()).toContain("↻ TRY AGAIN");
    expect(consoleError).toHaveBeenCalledWith("update", "Paused");
  });

  test("in Polish: WZNÓW and the paused text", async () => {
    window.localStorage.setItem("launcher.lang", "pl");
    const flow = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    act(() => host.emit("update:status", "Downloading a.pak"));
    fireEvent.click(screen.getByRole("button", { name: "Wstrzymaj pobieranie" }));
    await act(async () => flow.update.reject("paused"));
    expect(playText()).toContain("▶ WZNÓW");
    expect(statusLine()).toHaveTextContent("Pobieranie wstrzymane. Naciśnij WZNÓW.");
    window.localStorage.removeItem("launcher.lang");
  });

  test("the line follows the host's events at most once a second", async () => {
    holdFlow();
    vi.useFakeTimers();
    render(<LauncherRoot />);
    await act(async () => {});
    fireEvent.click(playButton());
    await act(async () => {});
    act(() => host.emit("update:status", "Downloading a.pak"));
    const at = (mb: number) => ({ done: mb * 1e6, total: 1e9, rate: 1e6, eta: null });
    act(() => host.emit("update:transfer", at(100)));
    expect(transferLine()).toBe("100 MB of 1.0 GB · 1.0 MB/s");
    for (const mb of [101, 102, 103]) {
      act(() => vi.advanceTimersByTime(250));
      act(() => host.emit("update:transfer", at(mb)));
    }
    expect(transferLine()).toMatch(/^100 MB/);
    act(() => vi.advanceTimersByTime(250));
    expect(transferLine()).toMatch(/^103 MB/);
  });
});

describe("a press during 'uptodate' while the update call is still open", () => {
  test("shows the play look but never starts a second flow", async () => {
    const { update, start } = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    act(() => host.emit("update:status", "Up to date"));
    expect(statusLine()).toHaveTextContent("Client is up to date.");
    expect(playText()).toContain("▶ PLAY");
    expect(playButton()).toBeDisabled();

    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(1);

    await act(async () => update.resolve(null));
    expect(statusLine()).toHaveTextContent("Starting the game...");
    await act(async () => start.resolve(""));
    expect(playButton()).toBeEnabled();
  });

  test("an 'Up to date' outside any flow leaves PLAY usable", async () => {
    await mountReady();
    act(() => host.emit("update:status", "Up to date"));
    expect(playButton()).toBeEnabled();
    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(1);
  });
});

describe("the launcher's own download outside a flow", () => {
  test("disables PLAY while the host keeps talking and gives it back once the host goes quiet", async () => {
    vi.useFakeTimers();
    await mountReady();
    act(() => {
      host.emit("update:status", "Downloading TarnwickLauncher.exe");
      host.emit("update:fileProgress", 0.2);
      host.emit("update:totalProgress", 0.2);
    });
    expect(statusLine()).toHaveTextContent("Downloading: TarnwickLauncher.exe");
    expect(playButton()).toBeDisabled();

    // Progress keeps arriving: still busy well past the quiet period in total.
    for (let i = 0; i < 4; i++) {
      act(() => vi.advanceTimersByTime(QUIET_RELEASE_MS - 1000));
      act(() => host.emit("update:fileProgress", 0.3 + i / 10));
    }
    expect(playButton()).toBeDisabled();

    // The self-update fails: the host says nothing more.
    act(() => vi.advanceTimersByTime(QUIET_RELEASE_MS - 1));
    expect(playButton()).toBeDisabled();
    act(() => vi.advanceTimersByTime(1));
    expect(playButton()).toBeEnabled();
    expect(statusLine()).toHaveTextContent("Press PLAY to check your files and start.");
    expect(totalPercent()).toBe("0%");

    vi.useRealTimers();
    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(1);
  });

  test("a quiet host never ends a flow of our own", async () => {
    vi.useFakeTimers();
    const { update } = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    act(() => host.emit("update:status", "Downloading big.pak"));
    act(() => vi.advanceTimersByTime(QUIET_RELEASE_MS * 10));
    expect(statusLine()).toHaveTextContent("Downloading: big.pak");
    expect(playButton()).toBeDisabled();
    await act(async () => update.resolve(null));
    expect(statusLine()).toHaveTextContent("Starting the game...");
  });

  test("a release timer armed before PLAY does not touch the flow", async () => {
    vi.useFakeTimers();
    holdFlow();
    await mountReady();
    act(() => host.emit("update:status", "Downloading TarnwickLauncher.exe"));
    act(() => vi.advanceTimersByTime(QUIET_RELEASE_MS));
    fireEvent.click(playButton());
    await flush();
    act(() => host.emit("update:status", "Retrying 1/3"));
    act(() => vi.advanceTimersByTime(QUIET_RELEASE_MS * 2));
    expect(statusLine()).toHaveTextContent("Connection hiccup, trying again (1/3)...");
  });
});

describe("language and links", () => {
  test("a flag press switches every text at once, also mid-flow, and is stored", async () => {
    holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    fireEvent.click(screen.getByLabelText("Polski"));
    expect(document.documentElement.lang).toBe("pl");
    expect(window.localStorage.getItem("launcher.lang")).toBe("pl");
    expect(playText()).toContain("CZEKAJ...");
    expect(playText()).toContain("DO WALKI!");
    expect(statusLine()).toHaveTextContent("Sprawdzanie plików...");
    expect(screen.getByText("RANKING")).toBeInTheDocument();
    expect(screen.getByText("DISCORD")).toBeInTheDocument();
    expect(screen.getByText("TWÓJ KLIENT")).toBeInTheDocument();
    expect(screen.getByText("SERWER GRY")).toBeInTheDocument();
  });

  test("pressing the current flag stores it again and changes nothing", async () => {
    await mountReady();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    fireEvent.click(screen.getByLabelText("English"));
    expect(setItem).toHaveBeenCalledWith("launcher.lang", "en");
    expect(document.documentElement.lang).toBe("en");
  });

  test("RANKING opens the site's ranking page without a language; DISCORD the invite", async () => {
    await mountReady();
    fireEvent.click(screen.getByText("RANKING"));
    fireEvent.click(screen.getByText("DISCORD"));
    expect(host.app.OpenLink.mock.calls).toEqual([
      ["https://play.example.test/highscores.php"],
      [DISCORD_URL],
    ]);
  });

  test("a refused link shows nothing", async () => {
    host.app.OpenLink.mockRejectedValue("refused");
    await mountReady();
    fireEvent.click(screen.getByText("DISCORD"));
    await flush();
    expect(consoleError).not.toHaveBeenCalled();
  });
});

describe("a failure says why", () => {
  const details = () => document.querySelector<HTMLElement>(".ar-box-me .ar-detail");

  test("the reason in the player's words, the host's text as details, and the log folder one press away", async () => {
    const flow = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    expect(details()).toBeNull();
    const text = "not enough disk space: 73.1 MB needed, 2.1 MB free";
    await act(async () => flow.update.reject(text));
    expect(statusLine()).toHaveTextContent(
      "Not enough disk space: 73.1 MB needed, 2.1 MB free for C:\\Games\\client. Free up some space and try again.",
    );
    // The technical text as the host sent it, selectable as one piece for a copy.
    expect(details()).toHaveTextContent(text);
    expect(details()).toHaveClass("select-all");
    expect(details()).toHaveAttribute("title", text);
    expect(playText()).toContain("↻ TRY AGAIN");

    fireEvent.click(screen.getByRole("button", { name: "Open log folder" }));
    await flush();
    expect(host.app.OpenLogFolder).toHaveBeenCalledTimes(1);
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(1);

    // A refused call is logged, nothing else changes.
    host.app.OpenLogFolder.mockReturnValueOnce(Promise.reject("xdg-open: not found"));
    fireEvent.click(screen.getByRole("button", { name: "Open log folder" }));
    await flush();
    expect(consoleError).toHaveBeenCalledWith("OpenLogFolder", "xdg-open: not found");

    // The next press clears both.
    holdFlow();
    fireEvent.click(playButton());
    await flush();
    expect(details()).toBeNull();
    expect(screen.queryByRole("button", { name: "Open log folder" })).toBeNull();
  });

  test("in Polish, with the figures as Polish writes them", async () => {
    window.localStorage.setItem("launcher.lang", "pl");
    const flow = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    await act(async () => flow.update.reject("not enough disk space: 73.1 MB needed, 2.1 MB free"));
    expect(statusLine()).toHaveTextContent(
      "Za mało miejsca na dysku: potrzeba 73,1 MB, wolne 2,1 MB (folder C:\\Games\\client). Zwolnij miejsce.",
    );
    expect(screen.getByRole("button", { name: "Otwórz folder logów" })).toBeInTheDocument();
    window.localStorage.removeItem("launcher.lang");
  });
});

describe("while a game started from here runs", () => {
  test("PLAY shows IN GAME, starts nothing, and comes back when the game ends", async () => {
    const flow = holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    await act(async () => flow.update.resolve(null));
    act(() => host.emit("game:running", true));
    await act(async () => flow.start.resolve(""));
    expect(playText()).toContain("IN GAME");
    expect(playText()).toContain("GAME IS RUNNING");
    expect(playButton()).toBeDisabled();
    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).toHaveBeenCalledTimes(1);

    act(() => host.emit("game:running", false));
    expect(playText()).toContain("▶ PLAY");
    expect(playButton()).toBeEnabled();
  });

  test("a game already running when the page starts: W GRZE in Polish, no pass", async () => {
    window.localStorage.setItem("launcher.lang", "pl");
    host.emit("game:running", true);  // told before the page subscribed
    await mountReady();
    expect(playText()).toContain("W GRZE");
    expect(playText()).toContain("GRA JEST URUCHOMIONA");
    fireEvent.click(playButton());
    await flush();
    expect(host.app.UpdateFromManifest).not.toHaveBeenCalled();
    window.localStorage.removeItem("launcher.lang");
  });
});

describe("the progress line", () => {
  test("names the transfer with the most to come and how many others run", async () => {
    holdFlow();
    await mountReady();
    fireEvent.click(playButton());
    await flush();
    act(() => host.emit("update:status", "Downloading readme.txt"));
    expect(statusLine()).toHaveTextContent("Downloading: readme.txt");
    act(() => host.emit("update:fetching", { file: "data/world.pak", others: 2 }));
    expect(statusLine()).toHaveTextContent("Downloading: world.pak and 2 more");
    // A later start names its file in the status; the line still names what is left to wait for.
    act(() => host.emit("update:status", "Downloading zz.txt"));
    expect(statusLine()).toHaveTextContent("Downloading: world.pak and 2 more");
    act(() => host.emit("update:fetching", { file: "data/world.pak", others: 0 }));
    expect(statusLine()).toHaveTextContent(/^Downloading: world\.pak$/);
  });
});
