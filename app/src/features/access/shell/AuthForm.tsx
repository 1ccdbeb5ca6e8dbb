import type { ReactNode } from "react";

/** A getting-in form: the browser's own checks off (the screens show theirs), Enter submits. */
export function AuthForm({ onSubmit, children }: { onSubmit: () => void; children: ReactNode }) {
  return (
    <form
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
      style={{ display: "flex", flexDirection: "column", gap: 16 }}
    >
      {children}
    </form>
  );
}
