import { useEffect } from "react";
import { invokeHost, isDesktopApp } from "./bridge";

/**
 * Where a clicked link should go instead of the window: the resolved URL for mail links and
 * for https links to another host, null for links the page and the host's navigation guard
 * handle themselves (same-host links, plain http).
 */
export function outsideLinkTarget(href: string, pageUrl: string): string | null {
  let target: URL;
  let page: URL;
  try {
    target = new URL(href, pageUrl);
    page = new URL(pageUrl);
  } catch {
    return null;
  }
  if (target.protocol === "mailto:") return target.href;
  if (target.protocol === "https:" && target.host !== page.host) return target.href;
  return null;
}

/** While mounted inside the host, sends clicks on outside links to the system's programs. */
export function useDesktopLinkHandling(): void {
  useEffect(() => {
    if (!isDesktopApp()) return;
    const onClick = (event: MouseEvent) => {
      const start = event.target;
      if (!(start instanceof Element)) return;
      const link = start.closest("a[href]");
      const href = link?.getAttribute("href");
      if (!href) return;
      const url = outsideLinkTarget(href, window.location.href);
      if (!url) return;
      event.preventDefault();
      invokeHost("open_external", { url }).catch(() => {});
    };
    document.addEventListener("click", onClick, true);
    return () => document.removeEventListener("click", onClick, true);
  }, []);
}
