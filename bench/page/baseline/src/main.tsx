import { createRoot } from "react-dom/client";

// The smallest React page: the yardstick for the application's first screen.
createRoot(document.getElementById("root")!).render(<h1>Hello</h1>);
