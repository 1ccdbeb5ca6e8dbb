import { languageLabel } from "@velmora/shared";
import { Languages } from "lucide-react";
import { useState } from "react";
import { typeStyle } from "../components/layout";
import { focusRing } from "../focus";
import { useInteraction } from "../interaction";
import { useTheme } from "../theme";
import { useI18n } from "./I18nProvider";
import { LanguageChips } from "./LanguageChips";

/** The language picker at the top of the signed-out screens. */
export function LanguageSwitch() {
  const theme = useTheme();
  const { lang, tr, setLanguage } = useI18n();
  const [open, setOpen] = useState(false);
  const ix = useInteraction();
  const native = languageLabel(lang);
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 8, alignItems: "flex-start" }}>
      <button
        type="button"
        aria-label={`${tr("Language")}: ${native}`}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        {...ix.handlers}
        style={{
          all: "unset",
          boxSizing: "border-box",
          cursor: "pointer",
          minHeight: 32,
          paddingInline: 12,
          borderRadius: theme.radius.pill,
          border: `1px solid ${theme.colors.border}`,
          background: ix.hovered ? theme.colors.surfaceMuted : theme.colors.surface,
          display: "inline-flex",
          alignItems: "center",
          gap: 6,
          color: theme.colors.text,
          ...focusRing(theme, ix.focusVisible),
        }}
      >
        <Languages size={14} color={theme.colors.primary} aria-hidden="true" />
        <span style={{ ...typeStyle("caption"), fontWeight: 600 }}>{native}</span>
      </button>
      {open ? (
        <LanguageChips
          value={lang}
          onChange={(code) => {
            setLanguage(code);
            setOpen(false);
          }}
        />
      ) : null}
    </div>
  );
}
