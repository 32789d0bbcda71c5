import { createRoot } from "react-dom/client";
import "./index.css";
import { LauncherRoot } from "./components/LauncherRoot";

createRoot(document.getElementById("root")!).render(<LauncherRoot />);
