import { getPref, getPrefSync, PREF_KEYS, setPref } from "@velmora/shared";
import { createContext, useCallback, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { themeFor, WIDE_BREAKPOINT, type Scheme, type Theme } from "./tokens";

const ThemeContext = createContext<Theme | null>(null);

function subscribeMedia(query: string) {
  return (notify: () => void) => {
    if (typeof matchMedia !== "function") return () => {};
    const list = matchMedia(query);
    list.addEventListener("change", notify);
    return () => list.removeEventListener("change", notify);
  };
}

function matches(query: string): boolean {
  return typeof matchMedia === "function" && matchMedia(query).matches;
}

const DARK_QUERY = "(prefers-color-scheme: dark)";
const subscribeDark = subscribeMedia(DARK_QUERY);

export function useSystemScheme(): Scheme {
  return useSyncExternalStore(subscribeDark, () => (matches(DARK_QUERY) ? "dark" : "light"), () => "light");
}

export function ThemeProvider({ scheme, children }: { scheme?: Scheme; children: ReactNode }) {
  const system = useSystemScheme();
  const current = scheme ?? system;
  const theme = useMemo(() => themeFor(current), [current]);
  return <ThemeContext.Provider value={theme}>{children}</ThemeContext.Provider>;
}

export function useTheme(): Theme {
  const theme = useContext(ThemeContext);
  if (!theme) throw new Error("useTheme must be used inside <ThemeProvider>");
  return theme;
}

export type Appearance = "light" | "dark" | "system";
const isAppearance = (v: unknown): v is Appearance => v === "light" || v === "dark" || v === "system";

interface AppearanceState {
  appearance: Appearance;
  setAppearance: (choice: Appearance) => void;
}

const AppearanceContext = createContext<AppearanceState>({ appearance: "system", setAppearance: () => {} });

/** Read before the first frame so the page never flashes the wrong scheme. */
export function storedAppearance(): Appearance {
  const value = getPrefSync(PREF_KEYS.appearance);
  return isAppearance(value) ? value : "system";
}

function ColorSchemeRoot() {
  const { scheme } = useTheme();
  useEffect(() => {
    document.documentElement.style.colorScheme = scheme;
  }, [scheme]);
  return null;
}

export function AppearanceProvider({ children, initial }: { children: ReactNode; initial?: Appearance }) {
  const [appearance, setState] = useState<Appearance>(() => initial ?? storedAppearance());
  const [chosen, setChosen] = useState(false);

  useEffect(() => {
    let live = true;
    void getPref(PREF_KEYS.appearance).then((value) => {
      if (live && !chosen && isAppearance(value)) setState(value);
    });
    return () => {
      live = false;
    };
    // read once at start; a later choice wins over a slow read
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const setAppearance = useCallback((choice: Appearance) => {
    setChosen(true);
    setState(choice);
    void setPref(PREF_KEYS.appearance, choice);
  }, []);

  const value = useMemo(() => ({ appearance, setAppearance }), [appearance, setAppearance]);
  return (
    <AppearanceContext.Provider value={value}>
      <ThemeProvider scheme={appearance === "system" ? undefined : appearance}>
        <ColorSchemeRoot />
        {children}
      </ThemeProvider>
    </AppearanceContext.Provider>
  );
}

export function useAppearance(): AppearanceState {
  return useContext(AppearanceContext);
}

const WIDE_QUERY = `(min-width: ${WIDE_BREAKPOINT}px)`;
const subscribeWide = subscribeMedia(WIDE_QUERY);

export function useIsWide(): boolean {
  return useSyncExternalStore(subscribeWide, () => matches(WIDE_QUERY), () => false);
}

const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";
const subscribeMotion = subscribeMedia(REDUCED_MOTION_QUERY);

export function useReducedMotion(): boolean {
  return useSyncExternalStore(subscribeMotion, () => matches(REDUCED_MOTION_QUERY), () => false);
}
