export * from "./constants";
export * from "./roles";
export * from "./schemas";
export * from "./prefs";
export * from "./format";
export * from "./i18n/languages";
export * from "./i18n/catalogue";
export * from "./i18n/translate";
