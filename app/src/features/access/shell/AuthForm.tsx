import type { ReactNode, RefObject } from "react";

/**
 * A getting-in form: the browser's own checks off (the screens show theirs), Enter submits.
 * `formRef` takes the kit's useFocusFirstInvalid ref.
 */
export function AuthForm({ onSubmit, formRef, children }: { onSubmit: () => void; formRef?: RefObject<HTMLFormElement | null>; children: ReactNode }) {
  return (
    <form
      ref={formRef}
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
