import { useClasses, useMe, useStudents, type Student } from "@velmora/api";
import { can } from "@velmora/shared";
import { Avatar, Badge, Button, Card, ChevronForward, Divider, EmptyState, HStack, ListRow, PageHeader, Screen, SegmentedControl, SkeletonList, Text, useI18n, useTheme } from "@velmora/ui";
import { ChartColumn, Lock, Star, UserPlus, Users } from "lucide-react";
import { Fragment, useState } from "react";
import { classFilterOptions, filterStudents, fullDisplayName, rosterConsentBadge, rowSubtitle, type RosterFilter } from "../logic";
import { useScreens } from "../routes";
import { RemovedStudents } from "./RemovedStudents";

export function RosterScreen() {
  const { tr } = useI18n();
  const me = useMe().data;
  const orgId = me?.active?.org_id;
  const role = me?.role;
  const mayManage = can(role, "roster.manage");
  const students = useStudents(orgId);
  const classes = useClasses(orgId);
  const [filter, setFilter] = useState<RosterFilter>("all");
  const screens = useScreens();

  const all = students.data ?? [];
  const filterOptions = classFilterOptions(classes.data, tr("All"));
  // a class that disappeared from the list (another device, a refresh) falls back to everyone
  const shownFilter = filterOptions?.some((o) => o.value === filter) ? filter : "all";
  const shown = filterStudents(all, shownFilter);
  const addStudent = () => screens.open("/student/new");

  const shortcuts = [
    { path: "/positive-notes", label: tr("Positive notes"), icon: <Star size={16} /> },
    { path: "/family-reach", label: tr("Family reach"), icon: <ChartColumn size={16} /> },
  ].filter((s) => screens.exists(s.path));

  return (
    <Screen>
      <PageHeader title={tr("Students")} subtitle={all.length > 0 ? tr("{n} on your roster", { n: all.length }) : undefined} actions={mayManage ? <Button label={tr("Add student")} icon={<UserPlus size={18} />} onPress={addStudent} /> : undefined} />
      {can(role, "post.create") && all.length > 0 && shortcuts.length > 0 ? (
        <HStack wrap>
          {shortcuts.map((s) => (
            <Button key={s.path} size="sm" variant="secondary" label={s.label} icon={s.icon} onPress={() => screens.open(s.path)} />
          ))}
        </HStack>
      ) : null}
      {filterOptions ? <SegmentedControl label={tr("Filter by class")} options={filterOptions} value={shownFilter} onChange={setFilter} /> : null}
      {students.isLoading ? (
        <SkeletonList rows={4} />
      ) : shown.length === 0 ? (
        <EmptyState
          icon={<Users size={32} />}
          title={tr("Your roster is empty")}
          body={tr("Add the students you work with. Then invite each family with a private join code.")}
          action={mayManage ? <Button label={tr("Add your first student")} onPress={addStudent} /> : undefined}
        />
      ) : (
        <Card padding="xs">
          {shown.map((student, i) => (
            <Fragment key={student.id}>
              {i > 0 ? <Divider inset={68} /> : null}
              <StudentRow student={student} onOpen={() => screens.open(`/student/${student.id}`)} />
            </Fragment>
          ))}
        </Card>
      )}
      {mayManage ? <RemovedStudents orgId={orgId} /> : null}
      <PrivacyNote />
    </Screen>
  );
}

function StudentRow({ student, onOpen }: { student: Student; onOpen: () => void }) {
  const { tr, trn } = useI18n();
  const badge = rosterConsentBadge(student.media_consent);
  return (
    <ListRow
      title={fullDisplayName(student)}
      subtitle={rowSubtitle(student, tr, trn)}
      left={<Avatar name={`${student.first_name} ${student.last_name}`} size={40} />}
      right={
        <HStack gap="sm">
          {badge ? <Badge label={tr(badge.label)} tone={badge.tone} /> : null}
          <ChevronForward />
        </HStack>
      }
      onPress={onOpen}
    />
  );
}

function PrivacyNote() {
  const { tr } = useI18n();
  const theme = useTheme();
  return (
    <HStack gap="sm" align="flex-start">
      <Lock size={16} color={theme.colors.textSubtle} aria-hidden="true" style={{ flexShrink: 0, marginTop: 2 }} />
      <Text variant="small" color="textMuted">
        {tr("Student details are visible only to staff on each student’s team and to that student’s own family.")}
      </Text>
    </HStack>
  );
}
