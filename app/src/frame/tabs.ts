import { can, isAdmin, type OrgRole } from "@velmora/shared";

export type TabName = "home" | "messages" | "students" | "signups" | "iep" | "market" | "staff" | "schools" | "more";

export interface TabEntry {
  name: TabName;
  href: string;
  label: string;
  short?: string;
}

export interface ShellInputs {
  role: OrgRole | null;
  isStaff: boolean;
  showIepTools: boolean | null | undefined;
  wide: boolean;
}

const HOME: TabEntry = { name: "home", href: "/", label: "Home" };
const MORE: TabEntry = { name: "more", href: "/more", label: "More" };

/** Every tab of the navigator, in order (labels are catalogue keys). */
export function tabsFor({ role, isStaff, showIepTools }: ShellInputs): TabEntry[] {
  if (isAdmin(role) && !can(role, "students.view")) {
    return [HOME, { name: "staff", href: "/staff", label: "Staff" }, ...(role === "district_admin" ? [{ name: "schools" as const, href: "/schools", label: "Schools" }] : []), MORE];
  }
  const tabs: TabEntry[] = [HOME, { name: "messages", href: "/messages", label: "Messages" }];
  if (isStaff) tabs.push({ name: "students", href: "/students", label: "Students" });
  tabs.push({ name: "signups", href: "/signups", label: "Sign-ups" });
  if (can(role, "iep.assist") && showIepTools !== false) tabs.push({ name: "iep", href: "/iep", label: "IEP Assistant", short: "IEP" });
  tabs.push(isStaff ? { name: "market", href: "/market", label: "Marketplace", short: "Market" } : { name: "market", href: "/market", label: "Resources", short: "Resources" });
  tabs.push(MORE);
  return tabs;
}

/** The buttons shown: in a narrow window with more than six tabs the market button hides (More leads to it). */
/** Only a navigation with the Messages tab asks for the unread count (administrators have none). */
export function countsUnread(tabs: TabEntry[]): boolean {
  return tabs.some((t) => t.name === "messages");
}

export function visibleTabs(tabs: TabEntry[], wide: boolean): TabEntry[] {
  return !wide && tabs.length > 6 ? tabs.filter((t) => t.name !== "market") : tabs;
}

export type FabAction = { label: "New update"; href: "/post/new" } | { label: "New message"; href: "/conversation/new" };

export function fabFor(role: OrgRole | null, tabs: TabEntry[], wide: boolean, pathname: string): FabAction | null {
  const where = wide ? "rail" : pathname;
  if (can(role, "post.create") && (where === "rail" || where === "/")) return { label: "New update", href: "/post/new" };
  if (tabs.some((t) => t.name === "messages") && (where === "rail" || where === "/messages")) return { label: "New message", href: "/conversation/new" };
  return null;
}

export const badgeText = (count: number): string => (count > 9 ? "9+" : String(count));

/**
 * "Messages, 12 unread" — the count in full even when the badge says 9+. The
 * name starts with the words on screen, so a person who says or sees "Market"
 * finds the button: the full label only when it begins with the shown one as a
 * whole word ("IEP Assistant" for "IEP"), else the shown label ("Market", not
 * "Marketplace").
 */
export function tabAccessibleName(label: string, unread: number, unreadWord: string, shown: string = label): string {
  const widens = label.toLocaleLowerCase().startsWith(shown.toLocaleLowerCase()) && !/[\p{L}\p{N}]/u.test(label.charAt(shown.length));
  const name = widens ? label : shown;
  return unread === 0 ? name : `${name}, ${unread} ${unreadWord.toLowerCase()}`;
}

export function isCurrentTab(tab: TabEntry, pathname: string): boolean {
  return tab.href === "/" ? pathname === "/" : pathname === tab.href || pathname.startsWith(`${tab.href}/`);
}
