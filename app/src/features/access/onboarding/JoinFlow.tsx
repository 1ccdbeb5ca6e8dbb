import { useRouter } from "@tanstack/react-router";
import { friendlyError, isCompleteJoinCode, JOIN_CODE_INPUT_MAX, normalizeJoinCode, useAcceptInvite, useMe, useMovePersonalWorkspace, useSetActiveOrg, type Me, type Membership } from "@velmora/api";
import { isStaff, k } from "@velmora/shared";
import { Banner, Button, Card, isolated, Text, TextField, useI18n } from "@velmora/ui";
import { useEffect, useRef, useState } from "react";
import "./joinCode.css";
import { AuthForm } from "../shell/AuthForm";

/** The user's own private classroom that could move into the organization just joined, if any. */
export function movableWorkspace(me: Me | undefined, joined: Membership | undefined): Membership | null {
  if (!me || !joined || !isStaff(joined.role) || joined.organizations?.kind === "personal") return null;
  return me.memberships.find((m) => m.org_id !== joined.org_id && m.organizations?.kind === "personal" && (m.role === "case_manager" || m.role === "sped_coordinator")) ?? null;
}

export interface JoinFlowProps {
  initialCode?: string | null;
  autoSubmit?: boolean;
  onDone?: () => void;
}

/** Joins an organization with its 8-character code; used by onboarding, the join page and settings. */
export function JoinFlow({ initialCode, autoSubmit = false, onDone }: JoinFlowProps) {
  const { tr } = useI18n();
  const [code, setCode] = useState((initialCode ?? "").toUpperCase().slice(0, JOIN_CODE_INPUT_MAX));
  const [joinedId, setJoinedId] = useState<string | null>(null);
  const accept = useAcceptInvite();
  const autoStarted = useRef(false);

  const join = (typed: string) => {
    if (!isCompleteJoinCode(typed) || accept.isPending) return;
    accept.mutate(normalizeJoinCode(typed), { onSuccess: (orgId) => setJoinedId(orgId) });
  };

  useEffect(() => {
    // a join link is submitted once, however often the step is shown
    if (!autoSubmit || autoStarted.current || !initialCode || !isCompleteJoinCode(initialCode)) return;
    autoStarted.current = true;
    join(initialCode);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (joinedId) return <Joined orgId={joinedId} onDone={onDone} />;

  return (
    <AuthForm onSubmit={() => join(code)}>
      {accept.error ? <Banner tone="danger" body={tr(friendlyError(accept.error))} /> : null}
      <TextField
        label={tr("Join code")}
        value={code}
        placeholder="ABCD-1234"
        dir="ltr"
        maxLength={JOIN_CODE_INPUT_MAX}
        autoCapitalize="characters"
        autoCorrect="off"
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => setCode(e.target.value.toUpperCase())}
        className="velmora-join-code"
      />
      <Button type="submit" size="lg" label={tr("Join")} disabled={!isCompleteJoinCode(code)} loading={accept.isPending} />
    </AuthForm>
  );
}

function Joined({ orgId, onDone }: { orgId: string; onDone?: () => void }) {
  const { tr } = useI18n();
  const router = useRouter();
  const me = useMe();
  const setActiveOrg = useSetActiveOrg();
  const move = useMovePersonalWorkspace();
  const membership = me.data?.memberships.find((m) => m.org_id === orgId);

  if (!membership) {
    return <Text color="textMuted">{tr("Finishing up…")}</Text>;
  }
  const org = membership.organizations?.name ?? tr("your school");
  const finish = async () => {
    await setActiveOrg(orgId);
    onDone?.();
    await router.navigate({ to: "/", replace: true });
  };
  const personal = movableWorkspace(me.data, membership);

  if (!personal) {
    return (
      <div style={{ display: "flex", flexDirection: "column", gap: 16 }}>
        <Banner tone="success" title={isolated(tr, k("You’ve joined {org}"), { org })} />
        <Button size="lg" label={tr("Continue")} onPress={() => void finish()} />
      </div>
    );
  }
  const classroom = personal.organizations?.name ?? "";
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 16 }}>
      <Banner tone="success" title={isolated(tr, k("You’ve joined {org}"), { org })} />
      <Card>
        <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          <Text variant="heading">{isolated(tr, k("Bring your classroom into {org}?"), { org })}</Text>
          <Text color="textMuted">{isolated(tr, k("“{classroom}” can move into {org} with everything in it: your classes, students, families, messages, photos and IEP drafts. Nothing needs to be re-entered."), { classroom, org })}</Text>
          <Text variant="small" color="textMuted">
            {isolated(tr, k("Families stay connected and get a short note that the classroom is now part of {org}. Your district’s settings, like how long messages are kept, will apply. District admins still won’t see your students."), { org })}
          </Text>
        </div>
      </Card>
      {move.error ? <Banner tone="danger" body={tr(friendlyError(move.error))} /> : null}
      <Button
        size="lg"
        label={tr("Bring it over")}
        loading={move.isPending}
        onPress={() => move.mutate({ personalOrg: personal.org_id, targetOrg: orgId, school: membership.school_id ?? null }, { onSuccess: () => void finish() })}
      />
      <Button variant="secondary" label={tr("Keep it separate")} onPress={() => void finish()} />
    </div>
  );
}
