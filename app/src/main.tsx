import "@fontsource-variable/roboto-flex";
import { BACKEND_URL, initSupabase, isLinkLanding, PUBLISHABLE_KEY } from "@velmora/api";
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
  // the client's own exchange of a `code` in the address runs once, at start: only on
  // the pages e-mail links return to, never on "/join?code=" and the like
  initSupabase({ url: BACKEND_URL, publishableKey: PUBLISHABLE_KEY, detectSessionInUrl: isLinkLanding(location.pathname) });
  root.render(
    <StrictMode>
      <App replay={replay} />
    </StrictMode>,
  );
}
