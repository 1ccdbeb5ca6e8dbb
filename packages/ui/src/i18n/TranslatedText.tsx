import { Languages } from "lucide-react";
import { useState } from "react";
import { Text } from "../components/layout";
import { focusRing } from "../focus";
import { useInteraction } from "../interaction";
import { useTheme } from "../theme";
import type { ColorToken, TypeVariant } from "../tokens";
import { useI18n } from "./I18nProvider";

export interface TranslatedTextProps {
  text: string;
  sourceLanguage: string | null | undefined;
  translations: Record<string, string> | null | undefined;
  readerLanguage: string;
  color?: ColorToken;
  variant?: TypeVariant;
  linkColor?: ColorToken;
}

/**
 * A message or update in the reader's language, with a switch to the original. The text takes
 * its own direction: an English message read in an Arabic interface keeps its punctuation.
 */
export function TranslatedText({ text, sourceLanguage, translations, readerLanguage, color = "text", variant = "body", linkColor = "primary" }: TranslatedTextProps) {
  const theme = useTheme();
  const { tr, languageName } = useI18n();
  const [original, setOriginal] = useState(false);
  const ix = useInteraction();
  const translation = sourceLanguage !== readerLanguage ? translations?.[readerLanguage] : undefined;
  if (!translation) {
    return (
      <Text variant={variant} color={color} as="p" dir="auto" style={{ whiteSpace: "pre-wrap" }}>
        {text}
      </Text>
    );
  }
  const language = languageName(sourceLanguage ?? "");
  const caption = original ? tr("Show translation") : tr("Translated from {language} · Show original", { language });
  const name = original ? tr("Show translation") : tr("Show the original {language} text", { language });
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
      <Text variant={variant} color={color} as="p" dir="auto" style={{ whiteSpace: "pre-wrap" }}>
        {original ? text : translation}
      </Text>
      <button
        type="button"
        aria-label={name}
        data-translation-switch=""
        onClick={() => setOriginal((o) => !o)}
        {...ix.handlers}
        style={{ all: "unset", cursor: "pointer", alignSelf: "flex-start", display: "inline-flex", alignItems: "center", gap: 4, borderRadius: 4, ...focusRing(theme, ix.focusVisible) }}
      >
        <Languages size={12} color={theme.colors[linkColor]} aria-hidden="true" />
        <Text variant="caption" color={linkColor}>
          {caption}
        </Text>
      </button>
    </div>
  );
}
