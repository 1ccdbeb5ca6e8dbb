import { useRouter } from "@tanstack/react-router";
import { friendlyError, useAdminOverview, useMe, useSaveSchool, useSchools, type OverviewRow, type School } from "@velmora/api";
import { deviceTimeZone } from "@velmora/shared";
import { Banner, Button, Card, CardHeader, Divider, Field, HStack, IconTile, PageHeader, Screen, SegmentedControl, SkeletonList, Text, TextField, useI18n, VStack } from "@velmora/ui";
import { Plus, School as SchoolIcon } from "lucide-react";
import { Fragment, useEffect, useState } from "react";
import { FORM_TIME_ZONES, initialZone, zoneLabel } from "../logic";

/** District admins only: anyone else who opens the address is sent home. */
export function SchoolsScreen() {
  const { tr } = useI18n();
  const router = useRouter();
  const me = useMe().data;
  const orgId = me?.active?.org_id;
  const notAllowed = !!me && me.role !== "district_admin";
  const schools = useSchools(notAllowed ? undefined : orgId);
  const overview = useAdminOverview(notAllowed ? undefined : orgId);
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);

  useEffect(() => {
    if (notAllowed) void router.navigate({ to: "/", replace: true });
  }, [notAllowed, router]);
  if (notAllowed || !orgId) return null;

  return (
    <Screen>
      <PageHeader eyebrow={me?.active?.organizations?.name} title={tr("Schools")} actions={adding ? undefined : <Button label={tr("Add school")} icon={<Plus size={18} />} onPress={() => setAdding(true)} />} />
      {adding ? (
        <Card>
          <SchoolForm orgId={orgId} onClose={() => setAdding(false)} />
        </Card>
      ) : null}
      {schools.isLoading ? (
        <SkeletonList rows={2} />
      ) : schools.error ? (
        <Banner tone="danger" body={tr(friendlyError(schools.error))} />
      ) : (schools.data ?? []).length > 0 ? (
        <Card padding="md">
          {(schools.data ?? []).map((school, i) => (
            <Fragment key={school.id}>
              {i > 0 ? <Divider /> : null}
              {editing === school.id ? (
                <SchoolForm orgId={orgId} school={school} onClose={() => setEditing(null)} />
              ) : (
                <SchoolEntry school={school} counts={overview.data?.find((r) => r.school_id === school.id)} onEdit={() => setEditing(school.id)} />
              )}
            </Fragment>
          ))}
        </Card>
      ) : null}
      <Text variant="small" color="textMuted">
        {tr("To make someone a principal or school admin, invite them from Staff (or change their role there) and choose their school.")}
      </Text>
    </Screen>
  );
}

function SchoolEntry({ school, counts, onEdit }: { school: School; counts: OverviewRow | undefined; onEdit: () => void }) {
  const { tr } = useI18n();
  const label = zoneLabel(school.time_zone);
  const zone = tr("{zone} time", { zone: label ? tr(label) : school.time_zone });
  const line = counts ? `${zone} · ${tr("{staff} staff · {students} students", { staff: counts.staff, students: counts.students })}` : zone;
  return (
    <HStack gap="md" style={{ padding: "8px 4px" }}>
      <IconTile icon={<SchoolIcon size={20} />} />
      <VStack gap="xxs" flex={1} style={{ minWidth: 0 }}>
        <Text variant="bodyStrong">{school.name}</Text>
        <Text variant="small" color="textMuted">
          {line}
        </Text>
      </VStack>
      <Button size="sm" variant="ghost" label={tr("Edit")} accessibilityLabel={`${tr("Edit")}, ${school.name}`} onPress={onEdit} />
    </HStack>
  );
}

function SchoolForm({ orgId, school, onClose }: { orgId: string; school?: School; onClose: () => void }) {
  const { tr } = useI18n();
  const save = useSaveSchool();
  const [name, setName] = useState(school?.name ?? "");
  const [zone, setZone] = useState(() => initialZone(school?.time_zone, deviceTimeZone()));
  const submit = () => save.mutate({ orgId, id: school?.id, name, timeZone: zone }, { onSuccess: onClose });
  return (
    <VStack gap="md" style={{ padding: school ? "8px 4px" : undefined }}>
      {school ? null : <CardHeader title={tr("Add school")} icon={<SchoolIcon size={20} />} level={2} />}
      {save.error ? <Banner tone="danger" body={tr(friendlyError(save.error))} /> : null}
      <TextField label={tr("School name")} value={name} placeholder="Lincoln Elementary School" onChange={(e) => setName(e.currentTarget.value)} />
      <Field label={tr("Time zone")}>
        <SegmentedControl label={tr("Time zone")} options={FORM_TIME_ZONES.map((z) => ({ value: z.value as string, label: tr(z.label) }))} value={zone} onChange={setZone} />
      </Field>
      <HStack gap="sm">
        <Button size="sm" label={school ? tr("Save") : tr("Add school")} loading={save.isPending} disabled={name.trim().length < 2} onPress={submit} />
        <Button size="sm" variant="ghost" label={tr("Cancel")} onPress={onClose} />
      </HStack>
    </VStack>
  );
}
