import { act, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import type { InfoResponse } from "../host";
import { LanguageContext, texts } from "../i18n";
import { deferred, installMockHost, type MockHost } from "../test/mockHost";
import { pageRest } from "../rest";
import { POLL_MS, ServerPanel, TICK_MS } from "./ServerPanel";

let host: MockHost;

beforeEach(() => {
  vi.useFakeTimers();
  host = installMockHost();
});

afterEach(() => {
  vi.useRealTimers();
});

const online = (uptime: string, players = 5): InfoResponse => ({
  Online: true,
  ServerInfo: { Uptime: uptime },
  Players: { Online: players },
});

// The dot is drawn only; screen readers get the word.
const word = () => screen.getByText(/^(ONLINE|OFFLINE|CHECKING|SPRAWDZAM)$/);
const fill = () => document.querySelector<HTMLElement>(".ar-box-foe .ar-bar-fill")!;
const info = () => document.querySelector<HTMLElement>(".ar-box-foe .mt-1")!;
const flush = () => act(async () => {});
const tick = (ms: number) => act(() => vi.advanceTimersByTime(ms));

async function mount(lang: "en" | "pl" = "en") {
  const view = render(
    <LanguageContext.Provider value={{ lang, t: texts[lang] }}>
      <ServerPanel />
    </LanguageContext.Provider>,
  );
  await flush();
  return view;
}

test("shows the checking look while the first question is open", async () => {
  await mount();
  expect(host.app.GetServerInfo).toHaveBeenCalledWith("/client/info.php");
  expect(word()).toHaveTextContent("● CHECKING");
  expect(word()).toHaveClass("text-zinc-400");
  expect(fill()).toHaveClass("animate-pulse");
  expect(fill().style.width).toBe("100%");
  expect(fill().style.opacity).toBe("0.25");
  expect(info().textContent).toBe("Trainers online: –");
  expect(within(info()).getByText("–")).toHaveClass("text-zinc-100");
  const box = document.querySelector<HTMLElement>("section")!;
  expect(box.className).toBe("ar-box ar-box-foe ar-box-slim");
  expect([box.style.left, box.style.top, box.style.width]).toEqual(["56px", "168px", "400px"]);
});

test("an online answer shows players and a ticking clock", async () => {
  host.app.GetServerInfo.mockResolvedValue(online("3725", 42));
  await mount();
  expect(word()).toHaveTextContent("● ONLINE");
  expect(word()).toHaveClass("text-[#7be495]");
  expect(fill()).not.toHaveClass("animate-pulse");
  expect(fill().style.width).toBe("100%");
  expect(fill().style.opacity).toBe("1");
  expect(info().textContent).toBe("Trainers online: 42 · uptime 01:02:05");
  const clock = within(info()).getByText("· uptime 01:02:05");
  expect(clock).toHaveClass("text-zinc-500");
  expect(clock.textContent).toBe(" · uptime 01:02:05");
  tick(TICK_MS);
  expect(info()).toHaveTextContent("01:02:06");
  tick(TICK_MS * 3);
  expect(info()).toHaveTextContent("01:02:09");
});

test("Polish texts", async () => {
  host.app.GetServerInfo.mockResolvedValue(online("42", 3));
  await mount("pl");
  expect(info().textContent).toBe("Graczy online: 3 · czas pracy 00:00:42");
  expect(document.body).toHaveTextContent("SERWER GRY");
});

test("asks again every 10 s, even while a question is open", async () => {
  host.app.GetServerInfo.mockReturnValue(new Promise(() => {}));
  await mount();
  expect(host.app.GetServerInfo).toHaveBeenCalledTimes(1);
  tick(POLL_MS - 1);
  expect(host.app.GetServerInfo).toHaveBeenCalledTimes(1);
  tick(1);
  expect(host.app.GetServerInfo).toHaveBeenCalledTimes(2);
  tick(POLL_MS * 3);
  expect(host.app.GetServerInfo).toHaveBeenCalledTimes(5);
});

test("a new answer resets the clock without restarting the counter", async () => {
  host.app.GetServerInfo.mockResolvedValueOnce(online("0.5"));
  const second = deferred<InfoResponse>();
  host.app.GetServerInfo.mockReturnValueOnce(second.promise);
  await mount();
  tick(POLL_MS); // counter ticked 10 times; the second question is open
  expect(info()).toHaveTextContent("00:00:10");
  tick(500);
  await act(async () => second.resolve(online("100")));
  expect(info()).toHaveTextContent("00:01:40");
  tick(500); // the counter's own beat, 11 s after it started
  expect(info()).toHaveTextContent("00:01:41");
});

test("the last answer to arrive wins", async () => {
  const a = deferred<InfoResponse>();
  const b = deferred<InfoResponse>();
  host.app.GetServerInfo.mockReturnValueOnce(a.promise).mockReturnValueOnce(b.promise);
  await mount();
  tick(POLL_MS);
  await act(async () => b.resolve(online("10", 2)));
  await act(async () => a.resolve({ Online: false }));
  expect(word()).toHaveTextContent("● OFFLINE");
});

test.each([
  ["Online false with uptime 500", { Online: false, ServerInfo: { Uptime: "500" }, Players: { Online: 9 } }],
  ["no Online and uptime 0", { ServerInfo: { Uptime: "0" } }],
  ["no Online and unreadable uptime", { ServerInfo: { Uptime: "n/a" } }],
  ["a null answer", null],
])("offline: %s", async (_name, answer) => {
  host.app.GetServerInfo.mockResolvedValue(answer as InfoResponse | null);
  await mount();
  expect(word()).toHaveTextContent("● OFFLINE");
  expect(word()).toHaveClass("text-[#ff6b77]");
  expect(fill().style.width).toBe("0%");
  expect(info().textContent).toBe("The server is offline right now.");
  expect(vi.getTimerCount()).toBe(1); // only the poll; no counter
});

test.each([
  ["no Online field", { ServerInfo: { Uptime: "7" } }, "00:00:07"],
  ["Online null", { Online: null, ServerInfo: { Uptime: "7" } }, "00:00:07"],
  ["fraction", online("1.9"), "00:00:01"],
  ["unreadable uptime", online("soon"), "00:00:00"],
  ["blanks around", online("  42  "), "00:00:42"],
])("online: %s", async (_name, answer, clock) => {
  host.app.GetServerInfo.mockResolvedValue(answer);
  await mount();
  expect(word()).toHaveTextContent("● ONLINE");
  expect(info()).toHaveTextContent("uptime " + clock);
});

test("a fractional uptime ticks on whole seconds of its own", async () => {
  host.app.GetServerInfo.mockResolvedValue(online("1.9"));
  await mount();
  expect(info()).toHaveTextContent("00:00:01");
  tick(TICK_MS);
  expect(info()).toHaveTextContent("00:00:02");
});

test("a negative uptime shows zero until the counter passes it", async () => {
  host.app.GetServerInfo.mockResolvedValue(online("-2"));
  await mount();
  expect(info()).toHaveTextContent("00:00:00");
  tick(TICK_MS * 2);
  expect(info()).toHaveTextContent("00:00:00");
  tick(TICK_MS);
  expect(info()).toHaveTextContent("00:00:01");
});

test("an unreadable uptime online counts up from zero", async () => {
  host.app.GetServerInfo.mockResolvedValue(online("x"));
  await mount();
  tick(TICK_MS * 2);
  expect(info()).toHaveTextContent("00:00:02");
});

test("a failure goes offline, stops the counter and the next tick asks again", async () => {
  host.app.GetServerInfo.mockResolvedValueOnce(online("100", 8)).mockRejectedValueOnce("http 502");
  await mount();
  expect(vi.getTimerCount()).toBe(2);
  tick(POLL_MS);
  await flush();
  expect(word()).toHaveTextContent("● OFFLINE");
  expect(info().textContent).toBe("The server is offline right now.");
  expect(vi.getTimerCount()).toBe(1);

  host.app.GetServerInfo.mockResolvedValueOnce(online("5", 1));
  tick(POLL_MS);
  await flush();
  expect(word()).toHaveTextContent("● ONLINE");
  expect(info()).toHaveTextContent("Trainers online: 1 · uptime 00:00:05");
  expect(word()).not.toHaveTextContent("CHECKING");
});

test("unmount stops both timers", async () => {
  host.app.GetServerInfo.mockResolvedValue(online("10"));
  const view = await mount();
  expect(vi.getTimerCount()).toBe(2);
  view.unmount();
  expect(vi.getTimerCount()).toBe(0);
});

test("without a bridge the server shows offline", async () => {
  installMockHost({ app: false });
  await mount();
  expect(word()).toHaveTextContent("● OFFLINE");
});

describe("while the page rests", () => {
  afterEach(() => pageRest.reset());

  test("the clock holds its text, runs no timer of its own, and is right the moment the page plays again", async () => {
    host.app.GetServerInfo.mockResolvedValue(online("3725", 42));
    await mount();
    tick(TICK_MS * 2);
    expect(info()).toHaveTextContent("01:02:07");
    const shown = info().innerHTML;

    act(() => pageRest.gameRuns(true));
    expect(vi.getTimerCount()).toBe(1); // only the poll
    tick(TICK_MS * 9 + 400);
    expect(info().innerHTML).toBe(shown);

    act(() => pageRest.gameRuns(false));
    expect(info()).toHaveTextContent("01:02:16"); // 9.4 s later: 9 whole seconds
    tick(TICK_MS);
    expect(info()).toHaveTextContent("01:02:17");
  });

  test("an answer that arrives while resting is kept for the moment the page plays again", async () => {
    host.app.GetServerInfo.mockResolvedValueOnce(online("100", 3)).mockResolvedValueOnce(online("5000", 7));
    await mount();
    act(() => pageRest.gameRuns(true));
    tick(POLL_MS); // the second answer: 5000 s, 7 players
    await flush();
    expect(info()).toHaveTextContent("Trainers online: 7 · uptime 00:01:40");
    tick(3000);
    act(() => pageRest.gameRuns(false));
    expect(info()).toHaveTextContent("01:23:23"); // 5000 s, 3 s after the answer
  });
});
