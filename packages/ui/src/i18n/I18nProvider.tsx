import {
  deviceLanguage,
  fill,
  getPref,
  isRtl,
  isValidLanguage,
  languageLabel,
  languageNameIn,
  loadLocale,
  localeTable,
  PREF_KEYS,
  setCurrentLanguage,
  setFormatLocale,
  setPref,
  translate,
  translatePlural,
  type Values,
} from "@velmora/shared";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { DirectionProvider } from "../navigation";
import { setUiText } from "../uiText";

export interface I18n {
  lang: string;
  rtl: boolean;
  tr: (text: string, values?: Values) => string;
  trn: (singular: string, plural: string, count: number, values?: Values) => string;
  languageName: (code: string) => string;
  setLanguage: (code: string) => void;
}

const untranslated: I18n = {
  lang: "en",
  rtl: false,
  tr: (text, values) => fill(text, values),
  trn: (singular, plural, count, values) => fill(count === 1 ? singular : plural, { count, ...values }),
  languageName: languageLabel,
  setLanguage: () => {},
};

const I18nContext = createContext<I18n>(untranslated);

export interface LanguageInputs {
  profileLanguage: string | null | undefined;
  signedIn: boolean;
  stored: string | null;
  device: string;
}

/** Profile language (signed in, valid) over the stored choice over the device's language. */
export function chooseLanguage({ profileLanguage, signedIn, stored, device }: LanguageInputs): string {
  if (signedIn && isValidLanguage(profileLanguage)) return profileLanguage;
  if (isValidLanguage(stored)) return stored;
  return device;
}

export function I18nProvider({ profileLanguage, signedIn, children }: { profileLanguage?: string | null; signedIn: boolean; children: ReactNode }) {
  const [stored, setStored] = useState<string | null>(null);
  const chosenHere = useRef(false);
  const [, setLoadedVersion] = useState(0);

  useEffect(() => {
    let live = true;
    void getPref(PREF_KEYS.language).then((value) => {
      if (live && !chosenHere.current && isValidLanguage(value)) setStored(value);
    });
    return () => {
      live = false;
    };
  }, []);

  const lang = chooseLanguage({ profileLanguage, signedIn, stored, device: deviceLanguage() });
  const rtl = isRtl(lang);
  const tableReady = lang === "en" || !!localeTable(lang);

  // Everything outside the tree that formats or translates follows the current language.
  setFormatLocale(lang);
  setCurrentLanguage(lang);
  setUiText({
    show: translate(lang, "Show"),
    hide: translate(lang, "Hide"),
    showPassword: translate(lang, "Show password"),
    hidePassword: translate(lang, "Hide password"),
    loading: translate(lang, "Loading"),
  });

  useEffect(() => {
    if (tableReady) return;
    let live = true;
    void loadLocale(lang).then(() => live && setLoadedVersion((v) => v + 1));
    return () => {
      live = false;
    };
  }, [lang, tableReady]);

  const profileValid = signedIn && isValidLanguage(profileLanguage) ? profileLanguage : null;
  useEffect(() => {
    if (profileValid) void setPref(PREF_KEYS.language, profileValid);
  }, [profileValid]);

  useEffect(() => {
    document.documentElement.lang = lang;
    document.documentElement.dir = rtl ? "rtl" : "ltr";
  }, [lang, rtl]);

  const setLanguage = useCallback((code: string) => {
    if (!isValidLanguage(code)) return;
    chosenHere.current = true;
    setStored(code);
    void setPref(PREF_KEYS.language, code);
  }, []);

  const value = useMemo<I18n>(
    () => ({
      lang,
      rtl,
      tr: (text, values) => translate(lang, text, values),
      trn: (singular, plural, count, values) => translatePlural(lang, singular, plural, count, values),
      languageName: (code) => languageNameIn(lang, code),
      setLanguage,
    }),
    // tableReady: a freshly loaded table gives new functions, so memoised children re-render
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [lang, rtl, setLanguage, tableReady],
  );

  return (
    <I18nContext.Provider value={value}>
      <DirectionProvider value={rtl ? "rtl" : "ltr"}>{children}</DirectionProvider>
    </I18nContext.Provider>
  );
}

export function useI18n(): I18n {
  return useContext(I18nContext);
}
