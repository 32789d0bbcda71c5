import { createRoot } from "react-dom/client";
import "./index.css";
import { BattleStage } from "./battle/BattleStage";

createRoot(document.getElementById("root")!).render(<div className="ar-root"><BattleStage /></div>);
