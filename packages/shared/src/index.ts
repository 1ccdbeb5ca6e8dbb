export * from "./constants";
export * from "./roles";
// Form schemas (and the validation library) load with the forms: import "@velmora/shared/schemas".
export * from "./prefs";
export * from "./format";
export * from "./i18n/languages";
export * from "./i18n/catalogue";
export * from "./i18n/translate";
