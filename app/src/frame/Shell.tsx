import { useRouter, useRouterState } from "@tanstack/react-router";
import { useConversations, useDesktopNotifications, useMe } from "@velmora/api";
import { Avatar, Fab, focusRing, Logo, typeStyle, useI18n, useInteraction, useIsWide, useTheme } from "@velmora/ui";
import { CalendarCheck, House, Menu, MessageCirclePlus, MessageSquare, NotebookPen, Pencil, School, Store, Users, type LucideIcon } from "lucide-react";
import { useState, type MouseEvent, type ReactNode } from "react";
import { badgeText, countsUnread, fabFor, isCurrentTab, tabAccessibleName, tabsFor, visibleTabs, type TabEntry, type TabName } from "./tabs";

const ICONS: Record<TabName, LucideIcon> = {
  home: House,
  messages: MessageSquare,
  students: Users,
  signups: CalendarCheck,
  iep: NotebookPen,
  market: Store,
  staff: Users,
  schools: School,
  more: Menu,
};

function useGo() {
  const router = useRouter();
  return (href: string) => (e?: MouseEvent) => {
    if (e && (e.metaKey || e.ctrlKey || e.shiftKey || e.button !== 0)) return;
    e?.preventDefault();
    void router.navigate({ href });
  };
}

function useUnreadCount(orgId: string | undefined): number {
  const conversations = useConversations(orgId);
  return conversations.data?.filter((c) => c.unread).length ?? 0;
}

/** The signed-in navigation: a bottom tab bar in a narrow window, a side rail in a wide one. */
export function Shell({ children }: { children: ReactNode }) {
  const theme = useTheme();
  const { tr } = useI18n();
  const wide = useIsWide();
  const go = useGo();
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const me = useMe().data;
  const role = me?.role ?? null;
  const tabs = tabsFor({ role, isStaff: !!me?.isStaff, showIepTools: me?.profile.show_iep_tools, wide });
  const shown = visibleTabs(tabs, wide);
  const unread = useUnreadCount(countsUnread(tabs) ? me?.active?.org_id : undefined);
  useDesktopNotifications(me?.profile.id, me?.active?.org_id);
  const fab = fabFor(role, tabs, wide, pathname);
  const fabIcon = fab?.href === "/post/new" ? <Pencil size={22} /> : <MessageCirclePlus size={22} />;

  const tabList = (
    <nav aria-label="Main" style={{ display: "flex", flexDirection: wide ? "column" : "row", gap: wide ? theme.spacing.md : 0, width: wide ? undefined : "100%", alignItems: "center" }}>
      {shown.map((tab) => (
        <TabButton key={tab.name} tab={tab} current={isCurrentTab(tab, pathname)} wide={wide} unread={tab.name === "messages" ? unread : 0} onClick={go(tab.href)} />
      ))}
    </nav>
  );

  const main = (
    <main id={CONTENT_ID} tabIndex={-1} style={{ outline: "none", flex: 1, minHeight: 0, minWidth: 0, display: "flex", flexDirection: "column", position: "relative" }}>
      {children}
      {!wide && fab ? (
        <div style={{ position: "absolute", insetInlineEnd: theme.spacing.lg, bottom: theme.spacing.lg }}>
          <Fab label={tr(fab.label)} icon={fabIcon} onPress={() => go(fab.href)()} />
        </div>
      ) : null}
    </main>
  );

  if (!wide) {
    return (
      <div style={{ flex: 1, display: "flex", flexDirection: "column", minHeight: 0, background: theme.colors.background }}>
        <SkipLink />
        {main}
        <div style={{ background: theme.colors.chrome, paddingTop: theme.spacing.md, paddingInline: theme.spacing.xs, paddingBottom: `max(env(safe-area-inset-bottom, 0px), ${theme.spacing.md}px)`, display: "flex" }}>{tabList}</div>
      </div>
    );
  }

  const name = me?.profile.full_name || "";
  const avatarLabel = [name, me?.active?.organizations?.name, tr("More")].filter(Boolean).join(", ");
  return (
    <div style={{ flex: 1, display: "flex", flexDirection: "row", minHeight: 0, background: theme.colors.background }}>
      <SkipLink />
      <header
        style={{
          width: 96,
          flexShrink: 0,
          background: theme.colors.chrome,
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          paddingTop: `calc(${theme.spacing.lg}px + env(safe-area-inset-top, 0px))`,
          paddingBottom: `calc(${theme.spacing.lg}px + env(safe-area-inset-bottom, 0px))`,
          overflowY: "auto",
        }}
      >
        <div style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: theme.spacing.xl, paddingBottom: theme.spacing.md }}>
          <Logo size={40} />
          {fab ? <Fab compact label={tr(fab.label)} icon={fabIcon} onPress={() => go(fab.href)()} /> : null}
        </div>
        {tabList}
        <div style={{ flex: 1 }} />
        <RailAvatar name={name || "?"} label={avatarLabel} onClick={go("/more")} />
      </header>
      {main}
    </div>
  );
}

const CONTENT_ID = "content";

/** The first Tab stop of the shell: straight to the screen, past the rail's buttons. Shown only while focused. */
function SkipLink() {
  const theme = useTheme();
  const { tr } = useI18n();
  const [focused, setFocused] = useState(false);
  return (
    <a
      href={`#${CONTENT_ID}`}
      onFocus={() => setFocused(true)}
      onBlur={() => setFocused(false)}
      onClick={(e) => {
        e.preventDefault();
        const content = document.getElementById(CONTENT_ID);
        const heading = content?.querySelector<HTMLElement>("h1");
        if (heading && !heading.hasAttribute("tabindex")) heading.setAttribute("tabindex", "-1");
        (heading ?? content)?.focus();
      }}
      style={{
        position: "absolute",
        zIndex: 10,
        insetInlineStart: theme.spacing.md,
        top: theme.spacing.md,
        padding: "12px 20px",
        borderRadius: theme.radius.pill,
        background: theme.colors.primary,
        color: theme.colors.onPrimary,
        ...typeStyle("smallStrong"),
        textDecoration: "none",
        transform: focused ? undefined : "translateY(-200%)",
        opacity: focused ? 1 : 0,
        ...focusRing(theme, focused),
      }}
    >
      {tr("Skip to content")}
    </a>
  );
}

function RailAvatar({ name, label, onClick }: { name: string; label: string; onClick: (e: MouseEvent) => void }) {
  const theme = useTheme();
  const ix = useInteraction();
  return (
    <a href="/more" aria-label={label} onClick={onClick} {...ix.handlers} style={{ padding: 4, borderRadius: 28, textDecoration: "none", display: "inline-flex", background: ix.hovered || ix.pressed ? theme.colors.surfacePressed : "transparent", ...focusRing(theme, ix.focusVisible) }}>
      <Avatar name={name} size={44} />
    </a>
  );
}

function TabButton({ tab, current, wide, unread, onClick }: { tab: TabEntry; current: boolean; wide: boolean; unread: number; onClick: (e: MouseEvent) => void }) {
  const theme = useTheme();
  const { tr } = useI18n();
  const ix = useInteraction();
  const Icon = ICONS[tab.name];
  const pill = current ? theme.colors.primarySoft : ix.pressed ? theme.colors.surfacePressed : ix.hovered ? theme.colors.surfaceMuted : "transparent";
  const shown = tr(tab.short ?? tab.label);
  const name = tabAccessibleName(tr(tab.label), unread, tr("Unread"), shown);
  return (
    <a
      href={tab.href}
      aria-label={name}
      aria-current={current ? "page" : undefined}
      onClick={onClick}
      {...ix.handlers}
      style={{
        minHeight: 56,
        width: wide ? 88 : undefined,
        flex: wide ? undefined : 1,
        minWidth: 0,
        borderRadius: theme.radius.lg,
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        justifyContent: "center",
        gap: 4,
        textDecoration: "none",
        ...focusRing(theme, ix.focusVisible),
      }}
    >
      <span style={{ position: "relative", width: 56, height: 32, borderRadius: 16, background: pill, display: "flex", alignItems: "center", justifyContent: "center" }}>
        <Icon size={theme.iconSize.lg} color={current ? theme.colors.onPrimarySoft : theme.colors.textMuted} strokeWidth={current ? 2.25 : 1.75} aria-hidden="true" />
        {unread > 0 ? (
          <span
            aria-hidden="true"
            className="velmora-drawn-text"
            data-text={badgeText(unread)}
            style={{
              position: "absolute",
              top: -2,
              insetInlineEnd: 8,
              minWidth: 18,
              height: 18,
              boxSizing: "border-box",
              borderRadius: 9,
              paddingInline: 4,
              background: theme.colors.badge,
              border: `2px solid ${theme.colors.chrome}`,
              color: theme.colors.onBadge,
              fontSize: 10,
              lineHeight: "12px",
              fontWeight: 700,
              display: "flex",
              alignItems: "center",
              justifyContent: "center",
            }}
          />
        ) : null}
      </span>
      <span
        style={{
          ...typeStyle("caption"),
          fontSize: 12,
          lineHeight: "16px",
          whiteSpace: "nowrap",
          overflow: "hidden",
          textOverflow: "ellipsis",
          maxWidth: wide ? 84 : "100%",
          color: current ? theme.colors.text : theme.colors.textMuted,
          fontWeight: current ? 700 : 500,
        }}
      >
        {shown}
      </span>
    </a>
  );
}
