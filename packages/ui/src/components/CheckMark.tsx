/** The kit's own check mark: a rotated corner of two 2-pixel strokes. */
export function CheckMark({ color, size = 14 }: { color: string; size?: number }) {
  return (
    <span aria-hidden="true" style={{ width: size, height: size, display: "inline-flex", alignItems: "center", justifyContent: "center", flexShrink: 0 }}>
      <span
        style={{
          width: size * 0.35,
          height: size * 0.65,
          borderRight: `2px solid ${color}`,
          borderBottom: `2px solid ${color}`,
          transform: "translateY(-12%) rotate(45deg)",
          boxSizing: "border-box",
        }}
      />
    </span>
  );
}
