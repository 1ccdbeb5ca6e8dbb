import { Chip, Field } from "./controls";

/** A labelled group of radio chips, one of which is chosen (a role, a school, a time of day). */
export function ChipGroup<T>({ label, options, value, onChange }: { label: string; options: { value: T; label: string }[]; value: T; onChange: (value: T) => void }) {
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
