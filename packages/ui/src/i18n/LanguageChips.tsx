import { LANGUAGE_CODES, LANGUAGES } from "@velmora/shared";
import { Check } from "lucide-react";
import { Chip } from "../components/controls";
import { RadioGroup } from "../components/RadioGroup";
import { useTheme } from "../theme";
import { useI18n } from "./I18nProvider";

export function LanguageChips({ value, onChange }: { value: string; onChange: (code: string) => void }) {
  const theme = useTheme();
  const { tr } = useI18n();
  return (
    <RadioGroup label={tr("Language")} values={LANGUAGE_CODES} value={value} onChange={onChange} style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
      {LANGUAGES.map((l) => {
        const selected = l.code === value;
        return (
          <Chip
            key={l.code}
            value={l.code}
            label={l.native}
            selected={selected}
            lang={l.code}
            leading={selected ? <Check size={14} color={theme.colors.primary} aria-hidden="true" /> : undefined}
            accessibilityLabel={l.native === l.label ? l.native : `${l.native} (${l.label})`}
            onPress={() => onChange(l.code)}
          />
        );
      })}
    </RadioGroup>
  );
}
