import { ANIMATION_FRAME_RATE, capAnimationFrameRate } from "./animationFrameRate";

// jsdom has no Web Animations: a stand-in animation, with or without the
// engine's frame-rate control, and each element's running animations.
class FakeAnimation {
  #rate: number | string = "auto";
  // An attribute of the prototype, as the engine's is.
  get frameRate() {
    return this.#rate;
  }
  set frameRate(rate: number | string) {
    this.#rate = rate;
  }
}
type Running = Map<Element, FakeAnimation[]>;

function install(withFrameRate: boolean): Running {
  const running: Running = new Map();
  const Ctor = withFrameRate
    ? FakeAnimation
    : class {
        rate = "auto";
      };
  vi.stubGlobal("Animation", Ctor);
  Element.prototype.getAnimations = function (this: Element) {
    return (running.get(this) ?? []) as unknown as Animation[];
  };
  document.getAnimations = () => [...running.values()].flat() as unknown as Animation[];
  return running;
}

let stops: (() => void)[] = [];
const cap = () => {
  const stop = capAnimationFrameRate();
  stops.push(stop);
  return stop;
};

afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
  vi.unstubAllGlobals();
  delete (Element.prototype as { getAnimations?: unknown }).getAnimations;
  delete (document as { getAnimations?: unknown }).getAnimations;
  document.body.replaceChildren();
});

const element = () => document.body.appendChild(document.createElement("div"));

describe("capping the animations' frame rate", () => {
  it("caps the running animations and each one that starts later, until told to stop", () => {
    const running = install(true);
    const shine = element();
    const sprite = element();
    const sweep = new FakeAnimation();
    running.set(shine, [sweep]);
    const stop = cap();
    expect(sweep.frameRate).toBe(ANIMATION_FRAME_RATE);

    // A stage animation restarted by its class, then a transition.
    for (const event of ["animationstart", "transitionrun"]) {
      const started = new FakeAnimation();
      running.set(sprite, [started]);
      sprite.dispatchEvent(new Event(event, { bubbles: true }));
      expect(started.frameRate).toBe(ANIMATION_FRAME_RATE);
    }

    stop();
    const after = new FakeAnimation();
    running.set(sprite, [after]);
    sprite.dispatchEvent(new Event("animationstart", { bubbles: true }));
    expect(after.frameRate).toBe("auto");
  });

  it("catches an animation whose start event does not bubble", () => {
    const running = install(true);
    const sprite = element();
    cap();
    const started = new FakeAnimation();
    running.set(sprite, [started]);
    sprite.dispatchEvent(new Event("animationstart"));
    expect(started.frameRate).toBe(ANIMATION_FRAME_RATE);
  });

  it("leaves everything alone where the engine has no frame-rate control", () => {
    const running = install(false);
    const sprite = element();
    const sweep = new FakeAnimation();
    running.set(sprite, [sweep]);
    cap();
    sprite.dispatchEvent(new Event("animationstart", { bubbles: true }));
    expect(sweep.frameRate).toBe("auto");
  });
});
