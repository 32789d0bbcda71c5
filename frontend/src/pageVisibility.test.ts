import { PAUSED_CLASS, holdAnimationsWhileHidden } from "./pageVisibility";

describe("holding the animations while the page is hidden", () => {
  let visibility: DocumentVisibilityState;
  beforeEach(() => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
  });
  afterEach(() => {
    delete (document as { visibilityState?: unknown }).visibilityState;
    document.documentElement.classList.remove(PAUSED_CLASS);
  });
  const turn = (to: DocumentVisibilityState) => {
    visibility = to;
    document.dispatchEvent(new Event("visibilitychange"));
  };
  const paused = () => document.documentElement.classList.contains(PAUSED_CLASS);

  it("pauses on hiding, runs again on showing, and stops following when told", () => {
    visibility = "visible";
    const stop = holdAnimationsWhileHidden();
    expect(paused()).toBe(false);
    turn("hidden");
    expect(paused()).toBe(true);
    turn("visible");
    expect(paused()).toBe(false);
    stop();
    turn("hidden");
    expect(paused()).toBe(false);
  });

  it("starts paused in a page that is hidden from the start", () => {
    visibility = "hidden";
    const stop = holdAnimationsWhileHidden();
    expect(paused()).toBe(true);
    stop();
  });
});
