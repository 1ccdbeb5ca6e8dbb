import { useRouter } from "@tanstack/react-router";
import { useMe, useMfaStatus } from "@velmora/api";
import { IconTile, ListRow, useTheme } from "@velmora/ui";
import { ShieldCheck } from "lucide-react";

export function twoStepSubtitle(protectedNow: boolean, staff: boolean): string {
  if (protectedNow) return "On. Your account is protected";
  return staff ? "Off. Tap to turn it on and protect student information" : "Not required for family accounts";
}

/** The settings row that shows whether two-step sign-in is on; staff below it can turn it on. */
export function TwoStepStatusRow() {
  const theme = useTheme();
  const router = useRouter();
  const me = useMe();
  const mfa = useMfaStatus();
  const on = mfa.data?.currentLevel === "aal2";
  const staff = !!me.data?.isStaff;
  return (
    <ListRow
      title="Two-step verification"
      subtitle={twoStepSubtitle(on, staff)}
      left={<IconTile tone={on ? "success" : "neutral"} icon={<ShieldCheck size={20} color={on ? theme.colors.success : theme.colors.textMuted} />} />}
      onPress={staff && !on ? () => void router.navigate({ to: "/security" }) : undefined}
    />
  );
}
