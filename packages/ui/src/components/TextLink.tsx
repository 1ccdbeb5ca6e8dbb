import { focusRing } from "../focus";
import { useInteraction } from "../interaction";
import { useTheme } from "../theme";
import type { ColorToken, TypeVariant } from "../tokens";
import { typeStyle } from "./layout";
import type { ReactNode } from "react";

/** Text that opens a page: a real link role, keyboard reachable, with the focus ring. */
export function TextLink({ children, href, onPress, variant = "caption", color = "textMuted", underline }: { children: ReactNode; href: string; onPress: () => void; variant?: TypeVariant; color?: ColorToken; underline?: boolean }) {
  const theme = useTheme();
  const ix = useInteraction();
  return (
    <a
      role="link"
      href={href}
      onClick={(e) => {
        e.preventDefault();
        onPress();
      }}
      {...ix.handlers}
      style={{ ...typeStyle(variant), color: theme.colors[color], textDecoration: underline || ix.hovered ? "underline" : "none", borderRadius: 4, cursor: "pointer", ...focusRing(theme, ix.focusVisible) }}
    >
      {children}
    </a>
  );
}
