import { useTheme } from "@velmora/ui";
import { useEffect, useRef } from "react";

const PREFIX = "data:image/svg+xml;utf-8,";

/** The markup of an SVG data URL, or null when it is not one. */
export function svgMarkup(dataUrl: string): string | null {
  if (!dataUrl.startsWith(PREFIX)) return null;
  const body = dataUrl.slice(PREFIX.length);
  try {
    return body.includes("%3C") || body.includes("%3c") ? decodeURIComponent(body) : body;
  } catch {
    return null;
  }
}

/**
 * Parsed as an SVG document and adopted as an element: never inserted as
 * HTML text, and anything that is not a plain <svg> is refused.
 */
function parseSvg(markup: string): SVGSVGElement | null {
  const doc = new DOMParser().parseFromString(markup, "image/svg+xml");
  const svg = doc.documentElement;
  if (svg.nodeName !== "svg" || doc.getElementsByTagName("parsererror").length > 0) return null;
  if (svg.querySelector("script, foreignObject") !== null) return null;
  for (const el of [svg, ...Array.from(svg.querySelectorAll("*"))]) {
    for (const attr of Array.from(el.attributes)) if (/^on/i.test(attr.name) || /javascript:/i.test(attr.value)) return null;
  }
  return document.importNode(svg, true) as unknown as SVGSVGElement;
}

export function QrCode({ dataUrl }: { dataUrl: string }) {
  const theme = useTheme();
  const holder = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = holder.current;
    const markup = svgMarkup(dataUrl);
    const svg = markup ? parseSvg(markup) : null;
    if (!el || !svg) return;
    svg.setAttribute("width", "220");
    svg.setAttribute("height", "220");
    svg.setAttribute("aria-hidden", "true");
    el.replaceChildren(svg);
    return () => el.replaceChildren();
  }, [dataUrl]);
  return <div ref={holder} role="img" aria-label="QR code for your authenticator app" style={{ width: 220, height: 220, padding: 16, background: "#FFFFFF", borderRadius: theme.radius.md, alignSelf: "flex-start" }} />;
}
