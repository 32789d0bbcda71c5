// The launcher rests while the player is elsewhere: the page hidden (the
// window minimised or covered), the window without the keyboard focus for a
// while, or the game started from here still running. Resting, every endless
// animation holds its frame (the PLAY highlight, the spinner, the pulsing bar)
// and the battle stage holds its story and its sprites; each goes on from
// there the moment the player is back. Texts and progress bars are not
// animations and keep showing what the host sends.
//
// The host says where the focus is and whether the game runs (bridge events
// "window:focus" and "game:running"); the page's own visibility comes from the
// document. A window that has just lost the focus keeps playing for a while: a
// player who glances at another window and comes back sees no stop.

/** How long the window must be without the keyboard focus before the page rests. */
export const UNFOCUSED_REST_MS = 10_000;

/** Put on the document element while the page rests; the style sheet pauses every animation under it. */
export const PAUSED_CLASS = "ar-paused";

export type RestListener = (resting: boolean) => void;

export class PageRest {
  private readonly doc: Document;
  private readonly listeners = new Set<RestListener>();
  private hidden = false;
  private unfocused = false;
  private gameRunning = false;
  private blurTimer: ReturnType<typeof setTimeout> | undefined;
  private last = false;

  constructor(doc: Document = document) {
    this.doc = doc;
  }

  resting(): boolean {
    return this.hidden || this.unfocused || this.gameRunning;
  }

  /**
   * Calls `listener` now with the present state and then on every change;
   * returns the function that ends this subscription. The document's
   * visibility is followed while anyone listens.
   */
  subscribe(listener: RestListener): () => void {
    if (this.listeners.size === 0) {
      this.hidden = this.doc.visibilityState === "hidden";
      this.last = this.resting();
      this.doc.addEventListener("visibilitychange", this.onVisibility);
    }
    this.listeners.add(listener);
    listener(this.resting());
    return () => {
      if (!this.listeners.delete(listener) || this.listeners.size > 0) return;
      this.doc.removeEventListener("visibilitychange", this.onVisibility);
    };
  }

  /** The host's word on the window's keyboard focus. */
  windowFocus(focused: boolean): void {
    if (focused) {
      clearTimeout(this.blurTimer);
      this.blurTimer = undefined;
      this.unfocused = false;
      this.changed();
    } else if (this.blurTimer === undefined && !this.unfocused) {
      this.blurTimer = setTimeout(() => {
        this.blurTimer = undefined;
        this.unfocused = true;
        this.changed();
      }, UNFOCUSED_REST_MS);
    }
  }

  /** The host's word on the game started from here: running, or ended. */
  gameRuns(running: boolean): void {
    this.gameRunning = running;
    this.changed();
  }

  /** Forgets what the host said (a new page, tests). */
  reset(): void {
    clearTimeout(this.blurTimer);
    this.blurTimer = undefined;
    this.unfocused = false;
    this.gameRunning = false;
    this.changed();
  }

  private readonly onVisibility = () => {
    this.hidden = this.doc.visibilityState === "hidden";
    this.changed();
  };

  private changed(): void {
    const now = this.resting();
    if (now === this.last) return;
    this.last = now;
    for (const l of [...this.listeners]) l(now);
  }
}

/** The page's one rest state. */
export const pageRest = new PageRest();

/** Keeps the paused class on the document element while the page rests; returns the function that stops. */
export function holdAnimationsWhileResting(rest: PageRest = pageRest, doc: Document = document): () => void {
  const off = rest.subscribe((resting) => doc.documentElement.classList.toggle(PAUSED_CLASS, resting));
  return () => {
    off();
    doc.documentElement.classList.remove(PAUSED_CLASS);
  };
}

/** Whether the system asks for reduced motion. */
export function reducedMotionQuery(win: Window = window): MediaQueryList | null {
  return typeof win.matchMedia === "function" ? win.matchMedia("(prefers-reduced-motion: reduce)") : null;
}
