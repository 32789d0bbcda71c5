import { PAUSED_CLASS, PageRest, UNFOCUSED_REST_MS, holdAnimationsWhileResting } from "./rest";

let visibility: DocumentVisibilityState;
beforeEach(() => {
  vi.useFakeTimers();
  visibility = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
});
afterEach(() => {
  vi.useRealTimers();
  delete (document as { visibilityState?: unknown }).visibilityState;
  document.documentElement.classList.remove(PAUSED_CLASS);
});
const turn = (to: DocumentVisibilityState) => {
  visibility = to;
  document.dispatchEvent(new Event("visibilitychange"));
};

/** A rest state with a listener that records every change it hears. */
function follow() {
  const rest = new PageRest(document);
  const heard: boolean[] = [];
  const off = rest.subscribe((r) => heard.push(r));
  return { rest, heard, off };
}

describe("the window without the focus", () => {
  it("rests 10 s after the focus went, and plays on the moment it comes back", () => {
    const { rest, heard } = follow();
    rest.windowFocus(false);
    vi.advanceTimersByTime(UNFOCUSED_REST_MS - 1);
    expect(rest.resting()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(rest.resting()).toBe(true);
    rest.windowFocus(true);
    expect(rest.resting()).toBe(false);
    expect(heard).toEqual([false, true, false]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("never rests when the focus comes back within the 10 s, and counts them afresh at the next loss", () => {
    const { rest, heard } = follow();
    rest.windowFocus(false);
    vi.advanceTimersByTime(9000);
    rest.windowFocus(true);
    vi.advanceTimersByTime(60_000);
    expect(heard).toEqual([false]);
    rest.windowFocus(false);
    vi.advanceTimersByTime(9000);
    // A loss told twice does not restart the count.
    rest.windowFocus(false);
    vi.advanceTimersByTime(1000);
    expect(heard).toEqual([false, true]);
  });
});

describe("the game running", () => {
  it("rests at once while it runs, whatever has the focus, and plays on when it has ended", () => {
    const { rest, heard } = follow();
    rest.gameRuns(true);
    expect(rest.resting()).toBe(true);
    rest.windowFocus(true);
    expect(rest.resting()).toBe(true);
    rest.gameRuns(false);
    expect(rest.resting()).toBe(false);
    expect(heard).toEqual([false, true, false]);
  });

  it("keeps resting after the game ends while the window is still long without the focus", () => {
    const { rest } = follow();
    rest.windowFocus(false);
    rest.gameRuns(true);
    vi.advanceTimersByTime(UNFOCUSED_REST_MS);
    rest.gameRuns(false);
    expect(rest.resting()).toBe(true);
    rest.windowFocus(true);
    expect(rest.resting()).toBe(false);
  });
});

describe("the page hidden", () => {
  it("rests while hidden, and each reason holds the rest until every one is gone", () => {
    const { rest, heard } = follow();
    turn("hidden");
    rest.gameRuns(true);
    turn("visible");
    expect(rest.resting()).toBe(true);
    rest.gameRuns(false);
    expect(heard).toEqual([false, true, false]);
  });

  it("starts resting in a page hidden from the start, and stops following when nobody listens", () => {
    visibility = "hidden";
    const { heard, off } = follow();
    expect(heard).toEqual([true]);
    off();
    turn("visible");
    expect(heard).toEqual([true]);
  });
});

describe("the paused class", () => {
  it("is on the document element exactly while the page rests", () => {
    const rest = new PageRest(document);
    const stop = holdAnimationsWhileResting(rest, document);
    const paused = () => document.documentElement.classList.contains(PAUSED_CLASS);
    expect(paused()).toBe(false);
    turn("hidden");
    expect(paused()).toBe(true);
    turn("visible");
    expect(paused()).toBe(false);
    rest.windowFocus(false);
    vi.advanceTimersByTime(UNFOCUSED_REST_MS);
    expect(paused()).toBe(true);
    rest.reset();
    expect(paused()).toBe(false);
    stop();
    turn("hidden");
    expect(paused()).toBe(false);
  });
});
