import { friendlyError, useAddStudent, useClasses, useCreateClass, useMe } from "@velmora/api";
import type { MediaConsent } from "@velmora/shared";
import { Banner, Button, Field, HStack, ModalHeader, Screen, SegmentedControl, Text, TextField, useI18n, useNavigation, VStack } from "@velmora/ui";
import { useEffect, useState } from "react";
import type { StudentFieldErrors, StudentFormValues } from "../schemas";
import { useScreens } from "../routes";
import { saveStudent } from "./saveStudent";
import { StackMain } from "../StackMain";

const EMPTY: StudentFormValues = { firstName: "", lastName: "", preferredName: "", grade: "", mediaConsent: "unknown" };

export function AddStudentScreen() {
  const { tr } = useI18n();
  const navigation = useNavigation();
  const screens = useScreens();
  const orgId = useMe().data?.active?.org_id;
  const classes = useClasses(orgId);
  const createClass = useCreateClass();
  const addStudent = useAddStudent();
  const [classId, setClassId] = useState<string | null>(null);
  const [className, setClassName] = useState("");
  const [values, setValues] = useState<StudentFormValues>(EMPTY);
  const [errors, setErrors] = useState<StudentFieldErrors>({});

  const list = classes.data;
  useEffect(() => {
    if (list && list.length > 0 && !classId) setClassId(list[0]!.id);
  }, [list, classId]);

  const set = (field: keyof StudentFormValues) => (e: { target: { value: string } }) => setValues((v) => ({ ...v, [field]: e.target.value }));
  const bannerError = addStudent.error ?? createClass.error;
  const busy = addStudent.isPending || createClass.isPending;

  async function save(addAnother: boolean) {
    // until the classes are known, an organization that has some would look like one without
    if (busy || (classes.isPending && !!orgId)) return;
    createClass.reset();
    addStudent.reset();
    const outcome = await saveStudent({ orgId, values, classId, className }, { createClass: createClass.mutateAsync, addStudent: addStudent.mutateAsync, onClassCreated: setClassId });
    if (outcome.kind === "invalid") {
      setErrors(outcome.errors);
      return;
    }
    setErrors({});
    if (outcome.kind !== "saved") return;
    if (addAnother) setValues(EMPTY);
    else screens.open(`/student/${outcome.studentId}`, true);
  }

  const consentOptions: { value: MediaConsent; label: string }[] = [
    { value: "granted", label: tr("Consent given") },
    { value: "denied", label: tr("No consent") },
    { value: "unknown", label: tr("Not sure yet") },
  ];
  const hasNoClass = !!list && list.length === 0 && !classId;

  return (
    <StackMain>
      <Screen panel maxWidth={640}>
        <ModalHeader title={tr("Add a student")} closeLabel={tr("Close")} onClose={() => navigation.back("/students")} />
        <VStack gap="lg">
          {bannerError ? <Banner tone="danger" title={tr(friendlyError(bannerError))} /> : null}
          {list && list.length > 1 ? (
            <Field label={tr("Class")}>
              <SegmentedControl label={tr("Class")} options={list.map((c) => ({ value: c.id, label: c.name }))} value={classId ?? list[0]!.id} onChange={setClassId} />
            </Field>
          ) : null}
          {hasNoClass ? <TextField label={tr("Class name")} placeholder={tr("e.g. Room 12 Resource")} hint={tr("We’ll create your first class.")} value={className} onChange={(e) => setClassName(e.target.value)} /> : null}
          <HStack gap="md" align="flex-start" wrap>
            <TextField label={tr("First name")} autoComplete="off" value={values.firstName} onChange={set("firstName")} error={errors.firstName && tr(errors.firstName)} style={{ flex: "1 1 200px" }} />
            <TextField label={tr("Last name")} autoComplete="off" value={values.lastName} onChange={set("lastName")} error={errors.lastName && tr(errors.lastName)} style={{ flex: "1 1 200px" }} />
          </HStack>
          <TextField label={tr("Preferred name (optional)")} value={values.preferredName} onChange={set("preferredName")} error={errors.preferredName && tr(errors.preferredName)} />
          <TextField label={tr("Grade (optional)")} placeholder={tr("K, 1, 2…")} value={values.grade} onChange={set("grade")} error={errors.grade && tr(errors.grade)} />
          <Field label={tr("Photo / media consent")} hint={tr("Students without consent can’t appear in class-wide photos. You can still send photos privately to their own family.")}>
            <SegmentedControl label={tr("Photo consent")} options={consentOptions} value={values.mediaConsent} onChange={(mediaConsent) => setValues((v) => ({ ...v, mediaConsent }))} />
            {errors.mediaConsent ? (
              <Text variant="small" color="danger" role="alert">
                {tr(errors.mediaConsent)}
              </Text>
            ) : null}
          </Field>
          <Text variant="small" color="textMuted" as="p">
            {tr("Only add what you need. Don’t enter student ID numbers, birthdates, diagnoses, or addresses here.")}
          </Text>
          <HStack gap="sm" wrap>
            <Button size="lg" label={tr("Save student")} loading={addStudent.isPending} onPress={() => void save(false)} />
            <Button size="lg" variant="secondary" label={tr("Save & add another")} disabled={addStudent.isPending} onPress={() => void save(true)} />
          </HStack>
        </VStack>
      </Screen>
    </StackMain>
  );
}
