import { createRoot } from "react-dom/client";
import "./index.css";
import { LauncherRoot } from "./components/LauncherRoot";
import { capAnimationFrameRate } from "./animationFrameRate";
import { holdAnimationsWhileResting } from "./rest";

holdAnimationsWhileResting();
capAnimationFrameRate();
createRoot(document.getElementById("root")!).render(<LauncherRoot />);
