import type { Sensitivity } from "@velmora/api";
import { IconButton, typeStyle, useDirection, useI18n, useTheme } from "@velmora/ui";
import { Lock, LockOpen, SendHorizontal, TriangleAlert } from "lucide-react";
import { useLayoutEffect, useRef, type CSSProperties, type KeyboardEvent } from "react";
import { isSendKey } from "../logic";
import "./conversation.css";

export interface ComposerProps {
  text: string;
  onText: (text: string) => void;
  sensitivity: Sensitivity;
  onCycleSensitivity: (() => void) | null;
  urgent: boolean;
  onToggleUrgent: () => void;
  onSend: () => void;
}

const MIN_HEIGHT = 48;
const MAX_HEIGHT = 140;

export function Composer({ text, onText, sensitivity, onCycleSensitivity, urgent, onToggleUrgent, onSend }: ComposerProps) {
  const { tr } = useI18n();
  const theme = useTheme();
  const box = useRef<HTMLTextAreaElement>(null);
  const rtl = useDirection() === "rtl";

  // the box grows with its text, up to a few lines, then scrolls
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(Math.max(el.scrollHeight, MIN_HEIGHT), MAX_HEIGHT)}px`;
  }, [text]);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (!isSendKey({ key: e.key, shiftKey: e.shiftKey, isComposing: e.nativeEvent.isComposing, keyCode: e.nativeEvent.keyCode })) return;
    e.preventDefault();
    onSend();
  };

  const field: CSSProperties & Record<"--velmora-composer-placeholder", string> = {
    "--velmora-composer-placeholder": theme.colors.textSubtle,
    flex: 1,
    minWidth: 0,
    boxSizing: "border-box",
    minHeight: MIN_HEIGHT,
    maxHeight: MAX_HEIGHT,
    resize: "none",
    border: "none",
    outline: "none",
    borderRadius: 24,
    background: theme.colors.surfaceMuted,
    color: theme.colors.text,
    paddingInline: theme.spacing.lg + 4,
    paddingBlock: 12,
    ...typeStyle("body"),
  };

  return (
    <div style={{ display: "flex", gap: theme.spacing.xs, alignItems: "flex-end", padding: `${theme.spacing.sm}px ${theme.spacing.sm}px ${theme.spacing.md}px` }}>
      {onCycleSensitivity ? (
        sensitivity === "normal" ? (
          <IconButton label={tr("Mark as IEP or medical (protected)")} icon={<LockOpen size={22} color={theme.colors.textMuted} aria-hidden="true" />} onPress={onCycleSensitivity} />
        ) : (
          <IconButton label={tr("Remove protection")} icon={<Lock size={22} color={theme.colors.sensitive} aria-hidden="true" />} onPress={onCycleSensitivity} />
        )
      ) : null}
      <IconButton label={urgent ? tr("Remove urgent") : tr("Mark as urgent")} icon={<TriangleAlert size={20} color={urgent ? theme.colors.danger : theme.colors.textMuted} aria-hidden="true" />} onPress={onToggleUrgent} />
      <textarea ref={box} dir={text ? "auto" : undefined} className="velmora-composer" aria-label={tr("Message")} placeholder={tr("Write a message…")} rows={1} maxLength={8000} value={text} onChange={(e) => onText(e.target.value)} onKeyDown={onKeyDown} style={field} />
      <IconButton tone="primary" label={tr("Send")} icon={<SendHorizontal size={20} color={theme.colors.onPrimary} aria-hidden="true" style={rtl ? { transform: "scaleX(-1)" } : undefined} />} onPress={onSend} />
    </div>
  );
}
