import { useRouter } from "@tanstack/react-router";
import { useAuth, useMe, useMfaStatus } from "@velmora/api";
import { getPref, PREF_KEYS, setPref } from "@velmora/shared";
import { Button, Card, CardHeader } from "@velmora/ui";
import { ShieldCheck } from "lucide-react";
import { useEffect, useState } from "react";

export const SNOOZE_MS = 259_200_000;

/** The stored snooze time; anything unreadable counts as none. */
export function snoozeUntil(stored: string | null | undefined): number {
  const n = stored ? Number(stored) : 0;
  return Number.isFinite(n) ? n : 0;
}

export interface ReminderInputs {
  isStaff: boolean;
  requireStaffMfa: boolean;
  nextLevel: string | null | undefined;
  snooze: number | null;
  now: number;
}

export function reminderVisible(i: ReminderInputs): boolean {
  return i.isStaff && !i.requireStaffMfa && i.nextLevel !== "aal2" && i.snooze !== null && i.snooze <= i.now;
}

/** Nudges staff without an authenticator to add one, unless snoozed on this device. */
export function TwoStepReminder() {
  const router = useRouter();
  const { user } = useAuth();
  const me = useMe();
  const mfa = useMfaStatus();
  const [snooze, setSnooze] = useState<number | null>(null);
  const userId = user?.id;

  useEffect(() => {
    if (!userId) return;
    let live = true;
    getPref(PREF_KEYS.twoStepReminder(userId)).then(
      (v) => live && setSnooze(snoozeUntil(v)),
      () => live && setSnooze(0),
    );
    return () => {
      live = false;
    };
  }, [userId]);

  const visible = reminderVisible({
    isStaff: !!me.data?.isStaff,
    requireStaffMfa: !!me.data?.active?.organizations?.require_staff_mfa,
    nextLevel: mfa.data?.nextLevel,
    snooze,
    now: Date.now(),
  });
  if (!visible || !userId) return null;

  function later() {
    const until = Date.now() + SNOOZE_MS;
    setSnooze(until);
    void setPref(PREF_KEYS.twoStepReminder(userId!), String(until));
  }

  return (
    <Card>
      <CardHeader
        tone="warning"
        icon={<ShieldCheck size={20} />}
        title="Protect your students’ information"
        subtitle="Turn on two-step verification so a stolen password isn’t enough to get into your classroom. It takes about a minute with your phone, and no download is needed on iPhone."
      />
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8, paddingInlineStart: 48, marginTop: 12 }}>
        <Button size="sm" label="Turn it on" onPress={() => void router.navigate({ to: "/security" })} />
        <Button size="sm" variant="ghost" label="Remind me later" onPress={later} />
      </div>
    </Card>
  );
}
