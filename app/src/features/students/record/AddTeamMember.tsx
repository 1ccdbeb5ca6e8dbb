import { friendlyError, useAddTeamMember, useMe, useStaffDirectory, type StaffDirectoryEntry } from "@velmora/api";
import { roleLabel, type TeamScope } from "@velmora/shared";
import { Banner, Button, CheckMark, HStack, RadioGroup, SegmentedControl, Text, typeStyle, useI18n, useInteraction, useRadio, useTheme, focusRing, tint, VStack } from "@velmora/ui";
import { useState } from "react";
import { ADD_SCOPE_LABELS, defaultScopeFor } from "../logic";

/** Colleagues who could still join: the directory less the people already on the team. */
/** Narrowest first, the way the caption explains them. */
const SCOPE_CHOICES: readonly TeamScope[] = ["accommodations", "services", "full"];

export function availableColleagues(directory: readonly StaffDirectoryEntry[], onTeam: readonly string[]): StaffDirectoryEntry[] {
  return directory.filter((entry) => !onTeam.includes(entry.userId));
}

export function AddTeamMember({ orgId, studentId, teamUserIds }: { orgId: string; studentId: string; teamUserIds: readonly string[] }) {
  const { tr } = useI18n();
  const [open, setOpen] = useState(false);
  const [chosen, setChosen] = useState<StaffDirectoryEntry | null>(null);
  const [scope, setScope] = useState<TeamScope>("accommodations");
  const directory = useStaffDirectory(orgId, open);
  const add = useAddTeamMember();

  const close = () => {
    setOpen(false);
    setChosen(null);
    add.reset();
  };

  if (!open) return <Button size="sm" variant="ghost" label={tr("Add a colleague to the team")} onPress={() => setOpen(true)} style={{ alignSelf: "flex-start" }} />;

  const choose = (entry: StaffDirectoryEntry) => {
    setChosen(entry);
    setScope(defaultScopeFor(entry.role));
  };
  const colleagues = availableColleagues(directory.data ?? [], teamUserIds);

  return (
    <VStack gap="md">
      {add.error ? <Banner tone="danger" title={tr(friendlyError(add.error))} /> : null}
      <Text variant="bodyStrong" as="p">
        {tr("Who should join this student’s team?")}
      </Text>
      {directory.isLoading ? (
        <Text color="textMuted">{tr("Loading staff…")}</Text>
      ) : colleagues.length === 0 ? (
        <Text color="textMuted">{tr("Everyone on staff is already on this team.")}</Text>
      ) : (
        <RadioGroup
          label={tr("Colleague")}
          values={colleagues.map((c) => c.userId)}
          value={chosen?.userId}
          onChange={(id) => {
            const entry = colleagues.find((c) => c.userId === id);
            if (entry) choose(entry);
          }}
          style={{ display: "flex", flexDirection: "column", gap: 4 }}
        >
          {colleagues.map((entry) => (
            <ColleagueOption key={entry.userId} entry={entry} selected={chosen?.userId === entry.userId} onPress={() => choose(entry)} />
          ))}
        </RadioGroup>
      )}
      {chosen ? (
        <VStack gap="xs">
          <SegmentedControl label={tr("What they can see")} options={SCOPE_CHOICES.map((s) => ({ value: s, label: tr(ADD_SCOPE_LABELS[s]) }))} value={scope} onChange={setScope} />
          <Text variant="small" color="textMuted" as="p">
            {tr("Accommodations: daily notes and supports. Services: plus their service area and IEP goals. Full record: everything, including IEP and medical messages.")}
          </Text>
        </VStack>
      ) : null}
      <HStack gap="sm" wrap>
        <Button size="sm" label={tr("Add to team")} disabled={!chosen} loading={add.isPending} onPress={() => chosen && add.mutate({ studentId, userId: chosen.userId, scope }, { onSuccess: close })} />
        <Button size="sm" variant="ghost" label={tr("Cancel")} onPress={close} />
      </HStack>
    </VStack>
  );
}

function ColleagueOption({ entry, selected, onPress }: { entry: StaffDirectoryEntry; selected: boolean; onPress: () => void }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const ix = useInteraction();
  const me = useMe().data;
  const label = tr(roleLabel(entry.role, me?.active?.organizations?.kind, me?.profile.show_iep_tools !== false));
  const radio = useRadio(entry.userId);
  return (
    <button
      type="button"
      role="radio"
      aria-checked={selected}
      {...radio}
      onClick={onPress}
      {...ix.handlers}
      style={{
        all: "unset",
        boxSizing: "border-box",
        cursor: "pointer",
        display: "flex",
        alignItems: "center",
        gap: 12,
        minHeight: 52,
        padding: "8px 14px",
        borderRadius: theme.radius.md,
        border: `1px solid ${selected ? theme.colors.primary : theme.colors.border}`,
        background: tint(selected ? theme.colors.primarySoft : theme.colors.surface, theme.colors.text, ix),
        ...focusRing(theme, ix.focusVisible),
      }}
    >
      <span
        aria-hidden="true"
        style={{
          width: 20,
          height: 20,
          borderRadius: "50%",
          flexShrink: 0,
          boxSizing: "border-box",
          border: `2px solid ${selected ? theme.colors.primary : theme.colors.borderInput}`,
          display: "inline-flex",
          alignItems: "center",
          justifyContent: "center",
          background: selected ? theme.colors.primary : "transparent",
        }}
      >
        {selected ? <CheckMark color={theme.colors.onPrimary} size={12} /> : null}
      </span>
      <span style={{ display: "flex", flexDirection: "column", minWidth: 0 }}>
        <span style={{ ...typeStyle("bodyStrong"), color: theme.colors[selected ? "onPrimarySoft" : "text"] }}>{entry.name}</span>
        <span style={{ ...typeStyle("small"), color: theme.colors[selected ? "onPrimarySoft" : "textMuted"] }}>{label}</span>
      </span>
    </button>
  );
}
