/**
 * Keeps the page's focus and title on the screen in view. A single-page
 * application never reloads, so without this focus stays on the link that was
 * pressed (or falls to <body> when that link goes away) and every tab of the
 * browser reads the same title. Every screen already has one level-one heading
 * (its page, modal or shell header): that heading names the screen.
 *
 * - After a move to another address, focus goes to the new screen's heading
 *   once it is drawn (screens that load first draw it a little later).
 * - When a screen changes state in place (sign-up becomes "Check your email")
 *   and the control that had focus went away with the old state, focus goes to
 *   the new heading instead of being lost.
 * - The document's title follows the heading: "Sign in · Velmora".
 * Focus is never taken from a field someone is typing in, and nothing moves at
 * the first load, where the browser starts at the top of the page as usual.
 */
export function watchScreens(doc: Document, appName: string, onPathChange: (listener: () => void) => () => void): () => void {
  const win = doc.defaultView!;
  let pathChanged = false;
  let focusedOnce = false;
  let lastHeading: Element | null = null;
  let lastText = "";
  let scheduled = 0;

  const heading = (): HTMLElement | null => doc.querySelector<HTMLElement>("main h1") ?? doc.querySelector<HTMLElement>("h1");

  const typing = (el: Element | null) => !!el && el !== doc.body && (el.matches("input, textarea, select, [contenteditable='true']") || el.closest("[role='dialog'], [role='alertdialog']") !== null);

  const update = () => {
    scheduled = 0;
    const h1 = heading();
    const text = h1?.textContent?.trim() ?? "";
    const title = !text ? appName : text.includes(appName) ? text : `${text} · ${appName}`;
    if (doc.title !== title) doc.title = title;
    if (!h1) return;
    const changed = h1 !== lastHeading || text !== lastText;
    lastHeading = h1;
    lastText = text;
    if (!changed) return;
    const active = doc.activeElement;
    const lost = focusedOnce && (!active || active === doc.body || !active.isConnected);
    if ((pathChanged || lost) && !typing(active)) {
      if (!h1.hasAttribute("tabindex")) h1.setAttribute("tabindex", "-1");
      h1.focus({ preventScroll: false });
    }
    pathChanged = false;
  };

  const schedule = () => {
    if (!scheduled) scheduled = win.requestAnimationFrame(update);
  };

  const observer = new win.MutationObserver(schedule);
  observer.observe(doc.body, { childList: true, subtree: true, characterData: true });
  const onFocusIn = () => {
    focusedOnce = true;
  };
  doc.addEventListener("focusin", onFocusIn);
  const stopPath = onPathChange(() => {
    pathChanged = true;
    // the same heading on a new address (a tab that keeps its header) still takes focus
    lastHeading = null;
    schedule();
  });
  schedule();
  return () => {
    observer.disconnect();
    doc.removeEventListener("focusin", onFocusIn);
    stopPath();
    if (scheduled) win.cancelAnimationFrame(scheduled);
  };
}
