import { openExternal } from "@velmora/api";
import { APP_NAME } from "@velmora/shared";
import { LanguageSwitch, Logo, Text, TextLink, useI18n, useTheme, useWindowWidth } from "@velmora/ui";
import { GraduationCap, HeartHandshake, MessageCircle, ShieldCheck, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { sitePage } from "./sitePage";

export const AUTH_WIDE_FROM = 920;
const BRAND = "#0B4A45";

export interface AuthShellProps {
  title: string;
  subtitle?: ReactNode;
  children?: ReactNode;
}

/** The frame of every screen shown before the user is set up: a brand panel beside the form on wide windows. */
export function AuthShell({ title, subtitle, children }: AuthShellProps) {
  const wide = useWindowWidth() >= AUTH_WIDE_FROM;
  return wide ? <WideShell title={title} subtitle={subtitle}>{children}</WideShell> : <NarrowShell title={title} subtitle={subtitle}>{children}</NarrowShell>;
}

function Header({ title, subtitle }: { title: string; subtitle?: ReactNode }) {
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
      <LanguageSwitch />
      <Text variant="display" level={1}>
        {title}
      </Text>
      {subtitle ? <Text color="textMuted">{subtitle}</Text> : null}
    </div>
  );
}

function LinksRow() {
  const { tr } = useI18n();
  const links = [
    { label: tr("Privacy"), url: sitePage("/privacy") },
    { label: tr("Terms"), url: sitePage("/terms") },
    { label: tr("Contact"), url: sitePage("/contact") },
  ];
  return (
    <nav style={{ display: "flex", justifyContent: "center", gap: 16, flexWrap: "wrap" }}>
      {links.map((l) => (
        <TextLink key={l.url} href={l.url} onPress={() => openExternal(l.url)}>
          {l.label}
        </TextLink>
      ))}
    </nav>
  );
}

function NarrowShell({ title, subtitle, children }: AuthShellProps) {
  const theme = useTheme();
  const { tr } = useI18n();
  return (
    <div style={{ flex: 1, minHeight: 0, overflowY: "auto", background: theme.colors.background }}>
      <main style={{ maxWidth: 460, margin: "0 auto", padding: "32px 16px", boxSizing: "border-box", display: "flex", flexDirection: "column", gap: 16 }}>
        <div style={{ display: "flex", flexDirection: "column", gap: 16, paddingTop: 12 }}>
          <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
            <Logo size={32} />
            <Text variant="heading" style={{ fontWeight: 700 }}>
              {APP_NAME}
            </Text>
          </div>
          <Header title={title} subtitle={subtitle} />
          {children}
        </div>
        <div style={{ display: "flex", flexDirection: "column", gap: 8, alignItems: "center", marginTop: 8 }}>
          <div style={{ display: "flex", alignItems: "center", gap: 6, color: theme.colors.textSubtle }}>
            <ShieldCheck size={14} aria-hidden="true" />
            <Text variant="caption" color="textSubtle">
              {tr("Private by design · Encrypted in transit and at rest")}
            </Text>
          </div>
          <LinksRow />
        </div>
      </main>
    </div>
  );
}

const FEATURES: { icon: LucideIcon; title: string; body: string }[] = [
  { icon: MessageCircle, title: "Messaging families can trust", body: "Private conversations with families and your whole team." },
  { icon: HeartHandshake, title: "Classroom photos, shared safely", body: "Photo consent is checked before anything goes out." },
  { icon: GraduationCap, title: "An IEP drafting assistant", body: "Measurable goals and progress notes, private to you." },
];

function BrandPanel() {
  const { tr } = useI18n();
  const soft = "rgba(255,255,255,0.82)";
  return (
    <aside
      aria-label={tr("About {app}", { app: APP_NAME })}
      style={{ position: "relative", overflow: "hidden", width: "44%", maxWidth: 600, flexShrink: 0, background: BRAND, padding: "48px 32px 32px", boxSizing: "border-box", display: "flex", flexDirection: "column", justifyContent: "space-between", color: "#FFFFFF" }}
    >
      <div aria-hidden="true" style={{ position: "absolute", width: 520, height: 520, boxSizing: "border-box", borderRadius: "50%", border: "72px solid rgba(255,255,255,0.05)", insetInlineEnd: -220, top: -180 }} />
      <div aria-hidden="true" style={{ position: "absolute", width: 360, height: 360, borderRadius: "50%", background: "rgba(255,255,255,0.05)", insetInlineStart: -140, bottom: -160 }} />
      <div style={{ position: "relative", display: "flex", alignItems: "center", gap: 12 }}>
        <Logo size={40} />
        <Text variant="title" style={{ color: "#FFFFFF" }}>
          {APP_NAME}
        </Text>
      </div>
      <div style={{ position: "relative", display: "flex", flexDirection: "column", gap: 32 }}>
        <p style={{ margin: 0, fontSize: 34, lineHeight: "42px", fontWeight: 700, letterSpacing: -0.8, maxWidth: 440 }}>{tr("Every family in the loop. Every student’s privacy protected.")}</p>
        <div style={{ display: "flex", flexDirection: "column", gap: 20 }}>
          {FEATURES.map(({ icon: Icon, title, body }) => (
            <div key={title} style={{ display: "flex", gap: 16, alignItems: "flex-start" }}>
              <span aria-hidden="true" style={{ width: 40, height: 40, flexShrink: 0, borderRadius: "50%", background: "rgba(255,255,255,0.10)", boxShadow: "inset 0 0 0 1px rgba(255,255,255,0.14)", display: "inline-flex", alignItems: "center", justifyContent: "center" }}>
                <Icon size={20} color="#FFFFFF" />
              </span>
              <div style={{ display: "flex", flexDirection: "column" }}>
                <Text variant="bodyStrong" style={{ color: "#FFFFFF" }}>
                  {tr(title)}
                </Text>
                <Text variant="small" style={{ color: soft }}>
                  {tr(body)}
                </Text>
              </div>
            </div>
          ))}
        </div>
      </div>
      <div style={{ position: "relative", display: "flex", alignItems: "center", gap: 8 }}>
        <ShieldCheck size={16} color="#FFFFFF" aria-hidden="true" />
        <Text variant="small" style={{ color: soft }}>
          {tr("Designed for FERPA and IDEA · Encrypted · No ads, ever")}
        </Text>
      </div>
    </aside>
  );
}

function WideShell({ title, subtitle, children }: AuthShellProps) {
  const theme = useTheme();
  return (
    <div style={{ flex: 1, minHeight: 0, display: "flex", flexDirection: "row", background: theme.colors.background }}>
      <BrandPanel />
      <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }}>
        <main style={{ flex: 1, minHeight: 0, overflowY: "auto", display: "flex" }}>
          <div style={{ margin: "auto", padding: 32, width: "100%", maxWidth: 400 + 64, boxSizing: "border-box", display: "flex", flexDirection: "column", gap: 16 }}>
            <Header title={title} subtitle={subtitle} />
            {children}
          </div>
        </main>
        <footer style={{ padding: "16px 0" }}>
          <LinksRow />
        </footer>
      </div>
    </div>
  );
}
