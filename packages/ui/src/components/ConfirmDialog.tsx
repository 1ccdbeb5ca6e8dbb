import { useEffect, useId, useRef, type ReactNode } from "react";
import { useTheme } from "../theme";
import { Banner } from "./containers";
import { Button } from "./controls";
import { Text } from "./layout";

export interface ConfirmDialogProps {
  visible: boolean;
  title: string;
  body?: ReactNode;
  confirmLabel: string;
  cancelLabel: string;
  tone?: "danger" | "primary";
  loading?: boolean;
  error?: string | null;
  confirmDisabled?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
  children?: ReactNode;
}

/** Stays open while the call runs and shows its error; cancelling is ignored while loading. */
export function ConfirmDialog({ visible, title, body, confirmLabel, cancelLabel, tone = "danger", loading, error, confirmDisabled, onConfirm, onCancel, children }: ConfirmDialogProps) {
  const theme = useTheme();
  const titleId = useId();
  const dialogRef = useRef<HTMLDivElement>(null);
  const cancel = () => {
    if (!loading) onCancel();
  };

  useEffect(() => {
    if (!visible) return;
    const previous = document.activeElement as HTMLElement | null;
    dialogRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        cancel();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      previous?.focus?.();
    };
  });

  if (!visible) return null;
  return (
    <div
      className="velmora-fade-in"
      onClick={(e) => e.target === e.currentTarget && cancel()}
      style={{ position: "fixed", inset: 0, zIndex: 1000, background: theme.colors.overlay, display: "flex", alignItems: "center", justifyContent: "center", padding: 16 }}
    >
      <div
        ref={dialogRef}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        style={{ width: "100%", maxWidth: 480, maxHeight: "calc(100vh - 64px)", display: "flex", flexDirection: "column", background: theme.colors.surface, borderRadius: theme.radius.xl, boxShadow: theme.elevation.lg, outline: "none" }}
      >
        <div style={{ overflowY: "auto", padding: "24px 24px 12px", display: "flex", flexDirection: "column", gap: 12 }}>
          <Text variant="display" id={titleId} style={{ fontSize: 24, lineHeight: "32px" }}>
            {title}
          </Text>
          {body ? (
            <Text color="textMuted" as="div">
              {body}
            </Text>
          ) : null}
          {children}
          {error ? <Banner tone="danger" title={error} /> : null}
        </div>
        <div style={{ display: "flex", justifyContent: "flex-end", gap: 8, padding: "12px 24px 24px" }}>
          <Button variant="ghost" label={cancelLabel} onPress={cancel} disabled={loading} />
          <Button variant={tone === "danger" ? "danger" : "primary"} label={confirmLabel} onPress={onConfirm} loading={loading} disabled={confirmDisabled} />
        </div>
      </div>
    </div>
  );
}
