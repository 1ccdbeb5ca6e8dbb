/** The product name shown in texts ("Welcome to {app}"). */
export const APP_NAME = "Velmora";

/** The after-hours reply families receive when a staff member's school hours hold none. */
export const DEFAULT_AUTO_REPLY =
  "Thanks for your message! I'm outside my school hours right now and will reply during the school day. If this is an emergency, please call the school office.";

/** The version shown in settings. */
export const APP_VERSION = "0.1.11";
