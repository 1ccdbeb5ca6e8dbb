import { friendlyError, MAX_PHOTOS, mediaItem, prepareImage, uploadPostImage, useClasses, useCreatePost, useMe, useStudents, appendPhotos, type MediaItem, type PostKind, type PreparedPhoto, type Student } from "@velmora/api";
import { checkMediaConsent, longTime, studentName, type PostAudience } from "@velmora/shared";
import { Banner, Button, CheckMark, Chip, DateTimeField, Field, ModalHeader, Screen, SegmentedControl, SwitchRow, Text, TextField, useI18n, useNavigation, useTheme, VStack } from "@velmora/ui";
import { ImagePlus, Lock, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { COMPOSER_KINDS, composerError, consentNotice, defaultSendAt, offersNoStudentsSwitch, sendLabel, tagFieldLabel } from "../logic";
import { StackMain } from "../StackMain";

type ComposerKind = Exclude<PostKind, "praise">;

/** Writing a class update: text, photos, who it is for, and when it goes out. */
export function NewPostScreen() {
  const { tr, trn } = useI18n();
  const theme = useTheme();
  const navigation = useNavigation();
  const me = useMe().data;
  const orgId = me?.active?.org_id;
  const classes = useClasses(orgId);
  const students = useStudents(orgId);
  const create = useCreatePost();

  const [classId, setClassId] = useState<string | null>(null);
  const [kind, setKind] = useState<ComposerKind>("update");
  const [audience, setAudience] = useState<PostAudience>("class");
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [photos, setPhotos] = useState<PreparedPhoto[]>([]);
  const [tagged, setTagged] = useState<string[]>([]);
  const [noStudentsPictured, setNoStudentsPictured] = useState(false);
  const [requireAck, setRequireAck] = useState(false);
  const [later, setLater] = useState(false);
  const [opened] = useState(() => new Date());
  const [sendAt, setSendAt] = useState(() => defaultSendAt(opened));
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const picker = useRef<HTMLInputElement>(null);

  const classList = useMemo(() => classes.data ?? [], [classes.data]);
  useEffect(() => {
    if (!classId && classList[0]) setClassId(classList[0].id);
  }, [classId, classList]);

  const inClass = useMemo(() => (students.data ?? []).filter((s) => classId && s.class_enrollments.some((e) => e.class_id === classId)), [students.data, classId]);
  // tags of another class never travel with the post
  const taggedStudents = inClass.filter((s) => tagged.includes(s.id));
  const hasPhotos = photos.length > 0;
  const switchShown = offersNoStudentsSwitch(audience, hasPhotos, taggedStudents.length);
  const verdict = checkMediaConsent(
    taggedStudents.map((s) => ({ id: s.id, displayName: studentName(s), mediaConsent: s.media_consent })),
    audience,
    hasPhotos,
    switchShown && noStudentsPictured,
  );
  const notice = consentNotice(verdict, tr);
  const sendDisabled = !verdict.ok || (audience === "tagged" && taggedStudents.length === 0);

  const pick = async (files: FileList | null) => {
    const chosen = [...(files ?? [])].slice(0, MAX_PHOTOS);
    if (chosen.length === 0) return;
    const results = await Promise.allSettled(chosen.map((f) => prepareImage(f)));
    const ready = results.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    const refused = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
    setPhotos((current) => {
      const next = appendPhotos(current, ready);
      for (const p of ready) if (!next.includes(p)) URL.revokeObjectURL(p.uri);
      return next;
    });
    if (refused) setError(tr(friendlyError(refused.reason)));
  };

  const removePhoto = (index: number) =>
    setPhotos((current) => {
      const gone = current[index];
      if (gone) URL.revokeObjectURL(gone.uri);
      return current.filter((_, i) => i !== index);
    });

  const toggleTag = (id: string) => setTagged((t) => (t.includes(id) ? t.filter((x) => x !== id) : [...t, id]));

  const send = async () => {
    if (!orgId || !classId || busy) return;
    setError(null);
    if (!verdict.ok) return;
    const refusal = composerError({ body, photoCount: photos.length, later, sendAt, now: new Date() });
    if (refusal) {
      setError(tr(refusal));
      return;
    }
    setBusy(true);
    try {
      // one after another, in the order shown, so the post's photos keep that order
      const media: MediaItem[] = [];
      for (const photo of photos) media.push(mediaItem(await uploadPostImage(orgId, classId, photo), photo));
      await create.mutateAsync({
        classId,
        kind,
        title: kind === "update" ? null : title.trim() || null,
        body: body.trim(),
        audience,
        taggedStudentIds: taggedStudents.map((s) => s.id),
        media,
        requireAck,
        noStudentsPictured: switchShown && noStudentsPictured,
        publishAt: later ? sendAt : null,
      });
      navigation.back("/");
    } catch (e) {
      setError(tr(friendlyError(e)));
    } finally {
      setBusy(false);
    }
  };

  return (
    <StackMain>
      <Screen panel maxWidth={720}>
        <ModalHeader title={tr("New update")} closeLabel={tr("Close")} onClose={() => navigation.back("/")} />
        {error ? <Banner tone="danger" title={error} /> : null}
        <VStack gap="lg">
          {classList.length > 1 && classId ? (
            <Field label={tr("Class")}>
              <SegmentedControl
                label={tr("Class")}
                options={classList.map((c) => ({ value: c.id, label: c.name }))}
                value={classId}
                onChange={(id) => {
                  setClassId(id);
                  setTagged([]);
                }}
              />
            </Field>
          ) : null}
          <Field label={tr("Type of post")}>
            <SegmentedControl label={tr("Type of post")} options={COMPOSER_KINDS.map((o) => ({ value: o.value, label: tr(o.label) }))} value={kind} onChange={setKind} />
          </Field>
          <Field label={tr("Who should see it?")}>
            <SegmentedControl
              label={tr("Audience")}
              options={[
                { value: "class", label: tr("Every family in the class") },
                { value: "tagged", label: tr("Only tagged students’ families") },
              ]}
              value={audience}
              onChange={setAudience}
            />
          </Field>
          {kind !== "update" ? <TextField label={tr("Title (optional)")} value={title} maxLength={140} onChange={(e) => setTitle(e.target.value)} /> : null}
          <TextField
            label={tr("Message")}
            multiline
            rows={5}
            value={body}
            hint={tr("Families see it in their language when translation is available.")}
            placeholder={kind === "daily_report" ? tr("How was the day? Mood, meals, activities, wins…") : tr("What’s happening in class?")}
            onChange={(e) => setBody(e.target.value)}
          />
          <Field label={tr("Photos")}>
            <VStack gap="sm">
              {hasPhotos ? (
                <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
                  {photos.map((p, i) => (
                    <div key={p.uri} style={{ position: "relative", width: 88, height: 88 }}>
                      <img src={p.uri} alt={tr("Photo {n}", { n: String(i + 1) })} style={{ width: 88, height: 88, objectFit: "cover", borderRadius: theme.radius.md, display: "block" }} />
                      <button
                        type="button"
                        aria-label={tr("Remove photo {n}", { n: String(i + 1) })}
                        onClick={() => removePhoto(i)}
                        style={{ all: "unset", cursor: "pointer", position: "absolute", top: 4, insetInlineEnd: 4, width: 24, height: 24, borderRadius: "50%", background: theme.colors.overlay, display: "flex", alignItems: "center", justifyContent: "center" }}
                      >
                        <X size={14} color="#FFFFFF" aria-hidden="true" />
                      </button>
                    </div>
                  ))}
                </div>
              ) : null}
              <div>
                <Button
                  variant="secondary"
                  label={tr("Add photos")}
                  icon={<ImagePlus size={18} color={theme.colors.onPrimarySoft} aria-hidden="true" />}
                  disabled={busy}
                  onPress={() => {
                    setError(null);
                    picker.current?.click();
                  }}
                />
                <input
                  ref={picker}
                  type="file"
                  accept="image/*"
                  multiple
                  hidden
                  data-testid="photo-picker"
                  onChange={(e) => {
                    void pick(e.target.files);
                    e.target.value = "";
                  }}
                />
              </div>
              <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
                <Lock size={14} color={theme.colors.textMuted} aria-hidden="true" />
                <Text variant="small" color="textMuted">
                  {tr("Location data is removed from photos. Only families you choose can see them.")}
                </Text>
              </div>
            </VStack>
          </Field>
          <Field label={tr(tagFieldLabel(audience, hasPhotos))}>
            <div role="group" aria-label={tr(tagFieldLabel(audience, hasPhotos))} style={{ display: "flex", flexWrap: "wrap", gap: theme.spacing.sm }}>
              {inClass.map((s) => (
                <TagChip key={s.id} student={s} selected={tagged.includes(s.id)} onPress={() => toggleTag(s.id)} />
              ))}
            </div>
          </Field>
          {switchShown ? (
            <SwitchRow
              title={tr("No student can be recognized in these photos")}
              description={tr("Otherwise, tag every student shown so Velmora can check their photo consent.")}
              value={noStudentsPictured}
              onValueChange={setNoStudentsPictured}
            />
          ) : null}
          {notice ? (
            <Banner
              tone="warning"
              title={notice.title}
              body={notice.body}
              action={notice.sendPrivately ? <Button variant="secondary" size="sm" label={tr("Send privately instead")} onPress={() => setAudience("tagged")} /> : undefined}
            />
          ) : !verdict.ok || !verdict.warnings[0] ? null : (
            <Banner tone="warning" title={verdict.warnings[0]} />
          )}
          <SwitchRow title={tr("Ask families to confirm they read it")} description={tr("You’ll see who has acknowledged.")} accessibilityLabel={tr("Require acknowledgement")} value={requireAck} onValueChange={setRequireAck} />
          <SwitchRow title={tr("Send later")} description={tr("Write it now; families get it, and a notification, at the time you pick.")} value={later} onValueChange={setLater} />
          {later ? <DateTimeField label={tr("Send at")} value={sendAt} onChange={setSendAt} minimumDate={opened} /> : null}
          <Button
            size="lg"
            label={sendLabel({ later, timeText: longTime(sendAt), audience, taggedCount: taggedStudents.length }, tr, trn)}
            loading={busy}
            disabled={sendDisabled}
            onPress={() => void send()}
          />
        </VStack>
      </Screen>
    </StackMain>
  );
}

function TagChip({ student, selected, onPress }: { student: Student; selected: boolean; onPress: () => void }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const name = studentName(student);
  const consent = student.media_consent === "granted";
  return (
    <Chip
      role="checkbox"
      label={name}
      selected={selected}
      accessibilityLabel={consent ? name : tr("{name}, no photo consent", { name })}
      leading={selected ? <CheckMark color={theme.colors.onPrimarySoft} size={14} /> : undefined}
      trailing={
        consent ? undefined : (
          <span aria-hidden="true" style={{ color: theme.colors.warning, fontSize: 13, fontWeight: 600 }}>
            {tr("· no photo consent")}
          </span>
        )
      }
      onPress={onPress}
    />
  );
}
