import { memo, useEffect, useState } from "react";
import { nextSpoken, PROGRESS_SAY_MS, silent, type Spoken } from "../a11y";

export interface LiveRegionProps {
  phase: string;
  /** The status line the page shows; in a failure, the failure it shows. */
  status: string;
  /** The progress as the page shows it; "" when there is none. */
  progress: string;
  failed: boolean;
  /** The clock (tests give their own). */
  now?: () => number;
}

/**
 * Two regions a screen reader follows without the player moving there: a
 * polite one for the phase and, now and then, the progress; an assertive one
 * for a failure. Both are always in the page (a region that appears together
 * with its text is often not read) and drawn nowhere. Nothing is said at
 * start: the page itself is read then.
 */
export const LiveRegion = memo(function LiveRegion({ phase, status, progress, failed, now = Date.now }: LiveRegionProps) {
  const [spoken, setSpoken] = useState<Spoken>(() => ({ ...silent, phase }));
  useEffect(() => {
    setSpoken((prev) => nextSpoken(prev, { phase, status, progress, failed }, now()));
  }, [phase, status, progress, failed, now]);
  // A progress that came too soon is said when its turn comes, also when
  // nothing moves after it (a stalled download).
  const waiting = !failed && progress !== "" && progress !== spoken.polite && phase === spoken.phase;
  useEffect(() => {
    if (!waiting) return;
    const id = setTimeout(
      () => setSpoken((prev) => nextSpoken(prev, { phase, status, progress, failed }, now())),
      Math.max(0, spoken.at + PROGRESS_SAY_MS - now()),
    );
    return () => clearTimeout(id);
  }, [waiting, spoken.at, phase, status, progress, failed, now]);
  return (
    <>
      <div className="ar-sr-only" role="status" aria-live="polite" aria-atomic="true">
        {spoken.polite}
      </div>
      <div className="ar-sr-only" role="alert" aria-atomic="true">
        {spoken.alert}
      </div>
    </>
  );
});
