/** The product name shown in texts ("Welcome to {app}"). */
export const APP_NAME = "Velmora";
