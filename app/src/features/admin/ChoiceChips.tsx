import { Chip, Field } from "@velmora/ui";

/** A labelled group of radio chips (role, school, time of day). */
export function ChoiceChips<T>({ label, options, value, onChange }: { label: string; options: { value: T; label: string }[]; value: T; onChange: (value: T) => void }) {
  return (
    <Field label={label}>
      <div role="radiogroup" aria-label={label} style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
        {options.map((o, i) => (
          <Chip key={i} label={o.label} selected={o.value === value} onPress={() => onChange(o.value)} />
        ))}
      </div>
    </Field>
  );
}
