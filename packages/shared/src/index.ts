export * from "./constants";
export * from "./roles";
// Form helpers several features share (and the validation library) load with the forms:
// import "@velmora/shared/schemas". A feature's own schemas live in its folder.
export * from "./prefs";
export * from "./format";
export * from "./mediaConsent";
export * from "./lists";
export * from "./i18n/languages";
export * from "./i18n/catalogue";
export * from "./i18n/translate";
