// The page's motion, drawn 30 times a second where the engine lets a page
// say so (WebKit's Animation.frameRate, which the Linux shell turns on).
// There the web view paints without compositing, and each frame costs about
// the same whatever changed in it, so the frame rate is what the idle page
// costs. Every animation and transition keeps its path, duration and easing;
// only the rate at which it is sampled drops, and WebKit samples all of them
// on the same ticks. Where the engine has no such control (Chromium, so
// WebView2) nothing changes.

export const ANIMATION_FRAME_RATE = 30;

type RatedAnimation = Animation & { frameRate?: number | string };

/** Whether this engine lets the page set an animation's frame rate. */
export function frameRateSupported(): boolean {
  return typeof Animation !== "undefined" && "frameRate" in Animation.prototype;
}

/**
 * Caps the frame rate of every animation and transition of the document, the
 * running ones and each one that starts from now on; returns the function
 * that stops capping new ones.
 */
export function capAnimationFrameRate(doc: Document = document, rate: number = ANIMATION_FRAME_RATE): () => void {
  if (!frameRateSupported()) return () => {};
  const cap = (animations: Animation[]) => {
    for (const a of animations as RatedAnimation[]) if (a.frameRate !== rate) a.frameRate = rate;
  };
  const onStart = (e: Event) => {
    if (e.target instanceof Element) cap(e.target.getAnimations());
  };
  cap(doc.getAnimations());
  // Each restart of a stage animation is a new animation, so new ones are
  // caught as they start; their first frame is the only one drawn uncapped.
  doc.addEventListener("animationstart", onStart, true);
  doc.addEventListener("transitionrun", onStart, true);
  return () => {
    doc.removeEventListener("animationstart", onStart, true);
    doc.removeEventListener("transitionrun", onStart, true);
  };
}
