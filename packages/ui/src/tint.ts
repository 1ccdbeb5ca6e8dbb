const HEX = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/;

function channels(color: string): [number, number, number] | null {
  const m = HEX.exec(color);
  return m ? [parseInt(m[1]!, 16), parseInt(m[2]!, 16), parseInt(m[3]!, 16)] : null;
}

/** `base` moved `amount` of the way towards `overlay`; a non-hex base (transparent) becomes the overlay at that alpha. */
export function mix(base: string, overlay: string, amount: number): string {
  const o = channels(overlay);
  if (!o) return base;
  const b = channels(base);
  if (!b) return `rgba(${o[0]}, ${o[1]}, ${o[2]}, ${amount})`;
  const hex = b.map((bc, i) => Math.round(bc + (o[i]! - bc) * amount).toString(16).padStart(2, "0"));
  return `#${hex.join("")}`;
}

export const HOVER_TINT = 0.08;
export const PRESS_TINT = 0.12;

/** The drawn colour of an interactive element: pressed wins over hovered. */
export function tint(base: string, overlay: string, state: { hovered?: boolean; pressed?: boolean; disabled?: boolean }): string {
  if (state.disabled) return base;
  if (state.pressed) return mix(base, overlay, PRESS_TINT);
  if (state.hovered) return mix(base, overlay, HOVER_TINT);
  return base;
}
