import { useRouter } from "@tanstack/react-router";
import { APP_NAME } from "@velmora/shared";
import { Button, ChevronForward, focusRing, Text, typeStyle, useI18n, useInteraction, useTheme, type ColorToken } from "@velmora/ui";
import { GraduationCap, HeartHandshake, School, type LucideIcon } from "lucide-react";
import { useEffect } from "react";
import { redeemLinkCodeFromUrl } from "@velmora/api";
import { AuthShell } from "../shell/AuthShell";

interface Choice {
  title: string;
  body: string;
  icon: LucideIcon;
  color: ColorToken;
  tint: ColorToken;
  as: "staff" | "family" | "district";
}

const CHOICES: Choice[] = [
  { title: "I’m a teacher or school staff", body: "Message every family in their language, share classroom photos, and run conferences and sign-ups.", icon: GraduationCap, color: "primary", tint: "primarySoft", as: "staff" },
  { title: "I’m a parent or family member", body: "Your child’s teacher will give you a join code.", icon: HeartHandshake, color: "accent", tint: "accentSoft", as: "family" },
  { title: "I’m setting up a school or district", body: "Create an admin account, add your schools and invite your teachers.", icon: School, color: "primary", tint: "surfaceMuted", as: "district" },
];

const VISUALLY_HIDDEN = { position: "absolute", width: 1, height: 1, overflow: "hidden", clip: "rect(0 0 0 0)", whiteSpace: "nowrap" } as const;

/** The three ways in for a visitor without a session. */
export function Welcome() {
  const { tr } = useI18n();
  const router = useRouter();
  const theme = useTheme();
  // the landing of a confirmation link opened in another browser
  useEffect(() => void redeemLinkCodeFromUrl("signup"), []);
  return (
    <AuthShell title={tr("Welcome to {app}", { app: APP_NAME })} subtitle={tr("Sign in to your account, or get started below.")}>
      <Button size="lg" fullWidth label={tr("Sign in")} onPress={() => void router.navigate({ to: "/sign-in" })} />
      <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
        <span style={{ flex: 1, height: 1, background: theme.colors.border }} />
        <Text variant="small" color="textMuted">
          {tr("New to {app}?", { app: APP_NAME })}
        </Text>
        <span style={{ flex: 1, height: 1, background: theme.colors.border }} />
      </div>
      <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
        {CHOICES.map((c) => (
          <ChoiceCard key={c.as} choice={c} title={tr(c.title)} body={tr(c.body)} onPress={() => void router.navigate({ to: "/sign-up", search: { as: c.as } })} />
        ))}
      </div>
    </AuthShell>
  );
}

function ChoiceCard({ choice, title, body, onPress }: { choice: Choice; title: string; body: string; onPress: () => void }) {
  const theme = useTheme();
  const ix = useInteraction();
  const Icon = choice.icon;
  const background = ix.pressed ? theme.colors.surfacePressed : ix.hovered ? theme.colors.surfaceMuted : theme.colors.surface;
  return (
    <button
      type="button"
      onClick={onPress}
      {...ix.handlers}
      style={{
        all: "unset",
        boxSizing: "border-box",
        cursor: "pointer",
        display: "flex",
        alignItems: "center",
        gap: 16,
        padding: "16px 20px",
        borderRadius: theme.radius.xl,
        background,
        boxShadow: ix.hovered ? theme.elevation.md : theme.elevation.sm,
        border: theme.scheme === "dark" ? `1px solid ${theme.colors.border}` : undefined,
        ...focusRing(theme, ix.focusVisible),
      }}
    >
      <span aria-hidden="true" style={{ width: 48, height: 48, flexShrink: 0, borderRadius: "50%", background: theme.colors[choice.tint], color: theme.colors[choice.color], display: "inline-flex", alignItems: "center", justifyContent: "center" }}>
        <Icon size={24} />
      </span>
      <span style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
        <span style={{ ...typeStyle("bodyStrong"), color: theme.colors.text }}>{title}</span>
        {/* the name read out is the title, ". " and the body */}
        <span style={VISUALLY_HIDDEN}>. </span>
        <span style={{ ...typeStyle("small"), color: theme.colors.textMuted }}>{body}</span>
      </span>
      <ChevronForward />
    </button>
  );
}
