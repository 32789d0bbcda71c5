import { memo, useEffect, useRef } from "react";
import { startBattleStage } from "./engine";

/** The endless battle behind the panels; pure decoration, hidden from assistive technology. */
export const BattleStage = memo(function BattleStage() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const stage = ref.current;
    if (!stage) return;
    const stop = startBattleStage(stage);
    return () => {
      stop();
      stage.replaceChildren();
    };
  }, []);
  // React never writes to this element again: the engine owns its classes
  // (the stage shakes) and its children.
  return <div ref={ref} className="bt-stage" aria-hidden="true" />;
});
