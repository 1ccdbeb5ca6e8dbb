import "@fontsource-variable/roboto-flex";
import { BACKEND_URL, initSupabase, PUBLISHABLE_KEY } from "@velmora/api";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { DeepLinkReplay, rememberDeepLink } from "./frame/deepLink";

const root = createRoot(document.getElementById("root")!);

// The gallery of kit components exists only in development and gallery builds.
const galleryBuild = import.meta.env.DEV || import.meta.env.VITE_GALLERY === "1";

if (galleryBuild && location.pathname === "/__gallery") {
  void import("./gallery/Gallery").then(({ Gallery }) => root.render(<Gallery />));
} else {
  // Taken before the router moves anywhere: the link the visitor opened.
  const replay = new DeepLinkReplay(rememberDeepLink(location.pathname, location.search));
  initSupabase({ url: BACKEND_URL, publishableKey: PUBLISHABLE_KEY, detectSessionInUrl: true });
  root.render(
    <StrictMode>
      <App replay={replay} />
    </StrictMode>,
  );
}
