import { useNavigate, useRouter } from "@tanstack/react-router";
import { friendlyError, useAuth, useMe, useMfaStatus, useSetLanguage, useSignOut } from "@velmora/api";
import { APP_NAME, APP_VERSION, LANGUAGES, roleLabel } from "@velmora/shared";
import { Avatar, Badge, Banner, Button, Card, ChevronForward, Divider, HStack, IconTile, LanguageChips, ListRow, PageHeader, Screen, SegmentedControl, Text, useAppearance, useI18n, useIsWide, useTheme, VStack, type Appearance } from "@velmora/ui";
import { ChevronDown, ChevronUp, Languages, LogOut, Moon, ShieldCheck, Store, Sun } from "lucide-react";
import { useState, type ReactNode } from "react";
import { moreCards } from "../logic";
import { ActivityLogCard, EmailDomainsCard, IepAssistantCard, JoinCodeCard, PhotoConsentCard, QuietHoursCard, WorkspaceSettingsCard, WorkspaceSwitcherCard } from "./cards";
import { PrivacyCard } from "./PrivacyCard";

export interface MoreScreenProps {
  /** The sign-in methods, shown below the two-step row once the session has passed the second step. */
  twoStepMethods: ReactNode;
  /** The joining flow of the join-code card; `onDone` brings the card's button back. */
  joinFlow: (onDone: () => void) => ReactNode;
}

export function MoreScreen({ twoStepMethods, joinFlow }: MoreScreenProps) {
  const { tr } = useI18n();
  const me = useMe().data;
  const wide = useIsWide();
  const router = useRouter();
  const signOut = useSignOut();
  const cards = moreCards(me, wide);
  const language = useSetLanguage();

  return (
    <Screen>
      <PageHeader title={tr("More")} />
      <ProfileCard />
      {language.error ? <Banner tone="danger" body={tr(friendlyError(language.error))} /> : null}
      <PreferencesCard language={language} twoStepMethods={twoStepMethods} />
      {cards.marketplace ? (
        <Card padding="xs">
          <ListRow title={tr("Marketplace")} left={<IconTile icon={<Store size={20} />} />} right={<ChevronForward />} onPress={() => void router.navigate({ href: "/market" })} />
        </Card>
      ) : null}
      {cards.workspaces ? <WorkspaceSwitcherCard /> : null}
      {cards.iepAssistant ? <IepAssistantCard /> : null}
      {cards.schoolHours ? <QuietHoursCard /> : null}
      {cards.photoPermission ? <PhotoConsentCard /> : null}
      {cards.retention ? <WorkspaceSettingsCard /> : null}
      {cards.emailDomains ? <EmailDomainsCard /> : null}
      {cards.activityLog ? <ActivityLogCard /> : null}
      <JoinCodeCard joinFlow={joinFlow} />
      <PrivacyCard />
      <div>
        <Button variant="secondary" icon={<LogOut size={18} />} label={tr("Sign out")} onPress={() => void signOut()} />
      </div>
      <Text variant="caption" color="textSubtle">
        {`${APP_NAME} · ${tr("version {number}", { number: APP_VERSION })}`}
      </Text>
    </Screen>
  );
}

function ProfileCard() {
  const { tr } = useI18n();
  const email = useAuth().user?.email ?? "";
  const me = useMe().data;
  const org = me?.active?.organizations;
  const name = me?.profile.full_name || "";
  return (
    <Card>
      <HStack gap="lg">
        <Avatar name={name || "?"} size={56} />
        <VStack gap="xxs" flex={1} style={{ minWidth: 0 }}>
          <Text variant="title" role="heading" aria-level={2} style={{ overflowWrap: "anywhere" }}>
            {name}
          </Text>
          <Text variant="small" color="textMuted" style={{ overflowWrap: "anywhere" }}>
            {email}
          </Text>
          {me?.role ? <Badge tone="primary" label={`${tr(roleLabel(me.role, org?.kind, me.profile.show_iep_tools !== false))} · ${org?.name ?? ""}`} /> : null}
        </VStack>
      </HStack>
    </Card>
  );
}

function PreferencesCard({ language, twoStepMethods }: { language: ReturnType<typeof useSetLanguage>; twoStepMethods: ReactNode }) {
  const { tr, setLanguage } = useI18n();
  const theme = useTheme();
  const me = useMe().data;
  const mfa = useMfaStatus();
  const navigate = useNavigate();
  const { appearance, setAppearance } = useAppearance();
  const [languagesOpen, setLanguagesOpen] = useState(false);
  const current = me?.profile.preferred_language || "en";
  const native = LANGUAGES.find((l) => l.code === me?.profile.preferred_language)?.native ?? "English";
  const protectedNow = mfa.data?.currentLevel === "aal2";
  const staff = !!me?.isStaff;
  const twoStepSubtitle = protectedNow ? tr("On. Your account is protected") : staff ? tr("Off. Tap to turn it on and protect student information") : tr("Not required for family accounts");

  const choose = (code: string) =>
    language.mutate(code, {
      onSuccess: () => {
        setLanguage(code);
        setLanguagesOpen(false);
      },
    });

  return (
    <Card padding="md">
      <ListRow
        title={tr("Language")}
        subtitle={tr("{language}. Velmora, messages and updates are shown in this language", { language: native })}
        left={<IconTile icon={<Languages size={20} />} />}
        right={languagesOpen ? <ChevronUp size={20} color={theme.colors.textMuted} aria-hidden="true" /> : <ChevronDown size={20} color={theme.colors.textMuted} aria-hidden="true" />}
        onPress={() => setLanguagesOpen((o) => !o)}
      />
      {languagesOpen ? (
        <div style={{ paddingInline: 16 }}>
          <LanguageChips value={current} onChange={choose} />
        </div>
      ) : null}
      <Divider />
      <VStack gap="sm" style={{ padding: "8px 16px" }}>
        <HStack gap="lg">
          <IconTile icon={theme.scheme === "dark" ? <Moon size={20} /> : <Sun size={20} />} />
          <VStack gap="xxs" flex={1}>
            <Text variant="bodyStrong">{tr("Appearance")}</Text>
            <Text variant="small" color="textMuted">
              {tr("Choose how Velmora looks on this device.")}
            </Text>
          </VStack>
        </HStack>
        <SegmentedControl<Appearance>
          label={tr("Appearance")}
          options={[
            { value: "system", label: tr("Match device") },
            { value: "light", label: tr("Light") },
            { value: "dark", label: tr("Dark") },
          ]}
          value={appearance}
          onChange={setAppearance}
        />
      </VStack>
      <Divider />
      <ListRow
        title={tr("Two-step verification")}
        subtitle={twoStepSubtitle}
        left={<IconTile tone={protectedNow ? "success" : "neutral"} icon={<ShieldCheck size={20} />} />}
        right={staff && !protectedNow ? <ChevronForward /> : undefined}
        onPress={staff && !protectedNow ? () => void navigate({ to: "/security" }) : undefined}
      />
      {protectedNow ? <div style={{ padding: "0 16px 8px" }}>{twoStepMethods}</div> : null}
    </Card>
  );
}
