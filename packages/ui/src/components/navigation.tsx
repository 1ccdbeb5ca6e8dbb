import { ArrowLeft, ArrowRight, ChevronLeft, ChevronRight, X } from "lucide-react";
import type { ReactNode } from "react";
import { useDirection, useNavigation } from "../navigation";
import { useTheme } from "../theme";
import { iconSize } from "../tokens";
import { IconButton } from "./controls";
import { Text } from "./layout";
import logoUrl from "../assets/icon.png";

export function BackButton({ fallback, label = "Back" }: { fallback: string; label?: string }) {
  const rtl = useDirection() === "rtl";
  const nav = useNavigation();
  const Arrow = rtl ? ArrowRight : ArrowLeft;
  return <IconButton icon={<Arrow size={iconSize.lg} aria-hidden="true" />} label={label} onPress={() => nav.back(fallback)} />;
}

export function ChevronForward() {
  const theme = useTheme();
  const Chevron = useDirection() === "rtl" ? ChevronLeft : ChevronRight;
  return <Chevron size={18} color={theme.colors.textSubtle} aria-hidden="true" />;
}

export function ModalHeader({ title, subtitle, onClose, closeLabel = "Close" }: { title: ReactNode; subtitle?: ReactNode; onClose?: () => void; closeLabel?: string }) {
  const nav = useNavigation();
  return (
    <header style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      <div style={{ marginInlineStart: -8 }}>
        <IconButton icon={<X size={iconSize.lg} aria-hidden="true" />} label={closeLabel} onPress={onClose ?? (() => nav.back("/"))} />
      </div>
      <Text variant="display" level={1} style={{ fontSize: 28, lineHeight: "36px" }}>
        {title}
      </Text>
      {subtitle ? (
        <Text color="textMuted" as="p">
          {subtitle}
        </Text>
      ) : null}
    </header>
  );
}

export function Logo({ size = 40 }: { size?: number }) {
  return <img src={logoUrl} alt="" aria-hidden="true" width={size} height={size} style={{ borderRadius: 0.26 * size, display: "block" }} />;
}
