import {
  Avatar,
  Badge,
  Banner,
  Button,
  Card,
  CardHeader,
  Checkbox,
  Chip,
  ChevronForward,
  ConfirmDialog,
  DateTimeField,
  Divider,
  EmptyState,
  Fab,
  Field,
  HStack,
  I18nProvider,
  IconButton,
  IconTile,
  LanguageChips,
  LanguageSwitch,
  ListRow,
  LoadingState,
  Logo,
  ModalHeader,
  PageHeader,
  PressableCard,
  Screen,
  SectionHeader,
  SegmentedControl,
  SkeletonCards,
  SkeletonList,
  Stat,
  Switch,
  SwitchRow,
  Text,
  TextField,
  ThemeProvider,
  TranslatedText,
  useI18n,
  VStack,
  BackButton,
  type Scheme,
} from "@velmora/ui";
import { Bell, Inbox, Pencil, Search, Star } from "lucide-react";
import type { OrgRole } from "@velmora/shared";
import { useEffect, useState } from "react";
import { ShellPreview } from "./ShellPreview";

/**
 * Every kit component on one page, for screenshots and accessibility checks.
 * Query: scheme=light|dark, lang=<code>, dialog=1 (the confirm dialog open),
 * view=shell (the signed-in navigation, see ShellPreview).
 */
export function Gallery() {
  const params = new URLSearchParams(location.search);
  const scheme: Scheme = params.get("scheme") === "dark" ? "dark" : "light";
  const lang = params.get("lang") ?? "en";
  useEffect(() => {
    document.documentElement.style.colorScheme = scheme;
  }, [scheme]);
  return (
    <ThemeProvider scheme={scheme}>
      <I18nProvider signedIn profileLanguage={lang}>
        {params.get("view") === "shell" ? (
          <ShellPreview role={(params.get("role") ?? "case_manager") as OrgRole} unread={Number(params.get("unread") ?? 0)} path={params.get("path") ?? "/"} />
        ) : (
          <Specimens dialogOpen={params.get("dialog") === "1"} />
        )}
      </I18nProvider>
    </ThemeProvider>
  );
}

function Specimens({ dialogOpen }: { dialogOpen: boolean }) {
  const { tr, lang, setLanguage } = useI18n();
  const [checked, setChecked] = useState(true);
  const [on, setOn] = useState(true);
  const [segment, setSegment] = useState("system");
  const [when, setWhen] = useState(() => new Date(2026, 0, 31, 15, 30));
  const [dialog, setDialog] = useState(dialogOpen);
  return (
    <Screen>
      <main style={{ display: "contents" }}>
        <PageHeader eyebrow="Gallery" title={tr("Appearance")} subtitle={tr("Choose how Velmora looks on this device.")} back={<BackButton fallback="/" label={tr("Back")} />} actions={<Button label={tr("New update")} icon={<Pencil size={18} />} />} />
        <LanguageSwitch />
        <SectionHeader title={tr("Messages")} subtitle={tr("Private conversations with families and your whole team.")} action={<Button variant="ghost" size="sm" label={tr("See all")} />} />

        <HStack wrap gap="sm">
          <Button label={tr("Continue")} />
          <Button variant="secondary" label={tr("Cancel")} />
          <Button variant="ghost" label={tr("Edit")} />
          <Button variant="danger" label={tr("Delete")} />
          <Button variant="dangerSecondary" label={tr("Sign out")} />
          <Button size="sm" label={tr("Send")} loading />
          <Button size="lg" label={tr("Join")} disabled />
        </HStack>
        <HStack gap="sm">
          <IconButton icon={<Search size={20} />} label={tr("Search")} />
          <IconButton tone="primary" icon={<Bell size={20} />} label={tr("Urgent")} />
          <IconButton tone="outline" icon={<Star size={20} />} label={tr("Rating")} />
          <Fab label={tr("New message")} icon={<Pencil size={22} />} />
          <Fab compact label={tr("New update")} icon={<Pencil size={22} />} />
          <Logo size={40} />
        </HStack>

        <Card>
          <CardHeader title={tr("Class updates")} subtitle={tr("Photo consent is checked before anything goes out.")} icon={<Inbox size={20} />} action={<ChevronForward />} />
          <Text>{tr("Post photos and announcements to every family at once, or send a private daily update to just one family.")}</Text>
          <HStack wrap>
            <Badge label={tr("New")} />
            <Badge tone="primary" label={tr("IEP")} />
            <Badge tone="danger" label={tr("Urgent")} />
            <Badge tone="warning" label={tr("Waiting for review")} />
            <Badge tone="success" label={tr("Seen")} />
            <Badge tone="sensitive" label={tr("IEP · protected")} />
          </HStack>
        </Card>
        <HStack wrap gap="md" align="stretch">
          {(["muted", "primary", "sensitive", "warning", "danger"] as const).map((tone) => (
            <Card key={tone} tone={tone} padding="lg" style={{ flex: "1 1 120px" }}>
              <Text variant="smallStrong">{tone}</Text>
            </Card>
          ))}
        </HStack>
        <PressableCard onPress={() => {}} accessibilityLabel={tr("Open {title}", { title: tr("Family guide") })}>
          <Text variant="heading">{tr("Family guide")}</Text>
        </PressableCard>
        <HStack wrap gap="sm">
          {(["primary", "neutral", "sensitive", "warning", "danger", "success"] as const).map((tone) => (
            <IconTile key={tone} tone={tone} icon={<Star size={20} />} />
          ))}
        </HStack>
        <HStack wrap gap="md" align="stretch">
          <Stat label={tr("Students")} value="24" hint={tr("All classes")} />
          <Stat label={tr("Unread")} value="3" />
        </HStack>
        {(["info", "warning", "danger", "sensitive", "success"] as const).map((tone) => (
          <Banner key={tone} tone={tone} icon={<Bell size={20} />} title={tr("Secure your account")} body={tr("Your school requires two-step verification to protect student information.")} action={tone === "info" ? <Button size="sm" variant="secondary" label={tr("Continue")} /> : undefined} />
        ))}
        <Card padding="sm">
          <ListRow title="Ana Ruiz" subtitle={tr("Say hello 👋")} trailingText="3:07 PM" emphasized left={<Avatar name="Ana Ruiz" />} right={<ChevronForward />} onPress={() => {}} />
          <Divider inset={72} />
          <ListRow title="Jean Luc Picard" subtitle={tr("No messages yet")} left={<Avatar name="Jean Luc Picard" />} />
        </Card>
        <EmptyState icon={<Inbox size={32} />} title={tr("No conversations yet")} body={tr("Start a private conversation with a student’s family or team.")} action={<Button label={tr("Start conversation")} />} />

        <VStack gap="lg">
          <TextField label={tr("Email")} hint={tr("Your school email, like {email}. Staff accounts must use your district’s domain.", { email: "name@district.org" })} defaultValue="ana@oak.example" />
          <TextField label={tr("Password")} secureTextEntry defaultValue="correct horse 1" />
          <TextField label={tr("Your full name")} error={tr("Please enter your name")} defaultValue="A" />
          <TextField label={tr("Details (optional)")} multiline />
          <Checkbox checked={checked} onChange={setChecked} label={tr("I’m 18 or older.")} description={tr("Velmora accounts are for adults: parents, guardians and school staff (18+).")} />
          <Checkbox checked={false} onChange={() => {}} label={tr("Mark as urgent")} disabled />
          <SwitchRow title={tr("Two-step verification")} description={tr("On. Your account is protected")} value={on} onValueChange={setOn} />
          <HStack>
            <Switch value={false} onValueChange={() => {}} accessibilityLabel={tr("Mark as urgent")} />
            <Switch value tone="danger" onValueChange={() => {}} accessibilityLabel={tr("Remove protection")} />
            <Switch value onValueChange={() => {}} accessibilityLabel={tr("Hide")} disabled />
          </HStack>
          <Field label={tr("Sort by")} hint={tr("Pick a time that works for you.")}>
            <HStack wrap>
              <Chip label={tr("Newest")} selected />
              <Chip label={tr("Popular")} />
              <Chip label={tr("Top rated")} role="checkbox" />
            </HStack>
          </Field>
          <SegmentedControl
            label={tr("Appearance")}
            value={segment}
            onChange={setSegment}
            options={[
              { value: "light", label: tr("Light") },
              { value: "dark", label: tr("Dark") },
              { value: "system", label: tr("Match device") },
            ]}
          />
          <LanguageChips value={lang} onChange={setLanguage} />
          <DateTimeField label={tr("When: {time}", { time: "" }).replace(/:\s*$/, "")} value={when} onChange={setWhen} />
          <DateTimeField label={tr("Your time")} value={when} onChange={setWhen} mode="time" />
        </VStack>

        <Card>
          <TranslatedText text="Mañana traemos fotos de la excursión." sourceLanguage="es" translations={{ [lang === "es" ? "en" : lang]: "Tomorrow we bring photos from the field trip." }} readerLanguage={lang === "es" ? "en" : lang} />
          <ModalHeader title={tr("New conversation")} subtitle={tr("Who should be in it?")} onClose={() => {}} closeLabel={tr("Close")} />
        </Card>
        <LoadingState label={tr("Loading")} />
        <SkeletonList rows={3} label={tr("Loading")} />
        <SkeletonCards count={1} label={tr("Loading")} />
        <Button variant="danger" label={tr("Delete my account")} onPress={() => setDialog(true)} />
        <ConfirmDialog
          visible={dialog}
          title={tr("Delete my account")}
          body={tr("Your profile, family links, drafts and saved goals are deleted.")}
          confirmLabel={tr("Delete")}
          cancelLabel={tr("Cancel")}
          error={tr("You appear to be offline. Check your connection and try again.")}
          onConfirm={() => setDialog(false)}
          onCancel={() => setDialog(false)}
        />
      </main>
    </Screen>
  );
}
