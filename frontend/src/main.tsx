import { createRoot } from "react-dom/client";
import "./index.css";
import { LauncherRoot } from "./components/LauncherRoot";
import { holdAnimationsWhileHidden } from "./pageVisibility";

holdAnimationsWhileHidden();
createRoot(document.getElementById("root")!).render(<LauncherRoot />);
