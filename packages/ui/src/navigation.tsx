import { createContext, useContext, type ReactNode } from "react";

export interface Navigation {
  /** Back in history when there is somewhere to go, else replace the screen with `fallback`. */
  back(fallback: string): void;
}

const browserNavigation: Navigation = {
  back(fallback) {
    if (window.history.length > 1) window.history.back();
    else window.location.replace(fallback);
  },
};

const NavigationContext = createContext<Navigation>(browserNavigation);

/** The application hands the kit its router; the gallery uses the browser history. */
export function NavigationProvider({ value, children }: { value: Navigation; children: ReactNode }) {
  return <NavigationContext.Provider value={value}>{children}</NavigationContext.Provider>;
}

export function useNavigation(): Navigation {
  return useContext(NavigationContext);
}

const DirectionContext = createContext<"ltr" | "rtl">("ltr");
export const DirectionProvider = DirectionContext.Provider;

/** Reading direction, for arrows that point "back" or "forward". */
export function useDirection(): "ltr" | "rtl" {
  return useContext(DirectionContext);
}
