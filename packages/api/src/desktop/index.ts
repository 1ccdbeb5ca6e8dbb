export { canPurchaseHere, desktopNotify, isDesktopApp, openExternal, openPaymentPage, openWithSystem } from "./bridge";
export { outsideLinkTarget, useDesktopLinkHandling } from "./linkHandling";
export { useDesktopNotifications } from "./notifications";
