// While nobody can see the page (the window minimised or covered) its endless
// animations hold still: the PLAY highlight, the spinner, the pulsing bar and
// whatever the battle stage is playing. Each goes on from the frame it held
// when the page is seen again.

/** Put on the document element while the page is hidden; the style sheet pauses every animation under it. */
export const PAUSED_CLASS = "ar-paused";

/** Follows the page's visibility from now on; returns the function that stops following it. */
export function holdAnimationsWhileHidden(doc: Document = document): () => void {
  const follow = () => doc.documentElement.classList.toggle(PAUSED_CLASS, doc.visibilityState === "hidden");
  follow();
  doc.addEventListener("visibilitychange", follow);
  return () => doc.removeEventListener("visibilitychange", follow);
}
