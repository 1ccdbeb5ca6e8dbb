export { canPurchaseHere, desktopNotify, isDesktopApp, openExternal, openPaymentPage } from "./bridge";
export { outsideLinkTarget, useDesktopLinkHandling } from "./linkHandling";
export { useDesktopNotifications } from "./notifications";
