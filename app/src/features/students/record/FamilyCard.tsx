import { APP_URL, SITE_URL, friendlyError, type InviteResult, type Student } from "@velmora/api";
import { getFormatLocale, studentName } from "@velmora/shared";
import { Avatar, Badge, Banner, Button, Card, CardHeader, Divider, HStack, Text, useI18n, useTheme, VStack } from "@velmora/ui";
import { Copy, Share2, ShieldAlert, UserMinus, Users } from "lucide-react";
import { Fragment, useEffect, useState } from "react";
import { capitalizeWords, inviteMessage, type PendingConfirm, type RecordPermissions } from "../logic";

/** The page's own way of writing a date, in the interface language. */
export function inviteDate(expiresAt: string): string {
  return new Date(expiresAt).toLocaleDateString(getFormatLocale());
}

interface FamilyCardProps {
  student: Student;
  permissions: RecordPermissions;
  invite: InviteResult | null;
  inviting: boolean;
  inviteError: unknown;
  onInvite: () => void;
  onConfirm: (pending: PendingConfirm) => void;
}

export function FamilyCard({ student, permissions, invite, inviting, inviteError, onInvite, onConfirm }: FamilyCardProps) {
  const { tr } = useI18n();
  const N = studentName(student);
  const links = student.student_guardians ?? [];
  const anyRestricted = links.some((g) => g.access_restricted);
  return (
    <Card>
      <CardHeader level={2} title={tr("Family")} subtitle={tr("Parents and guardians who get {N}’s updates and messages.", { N })} icon={<Users size={20} />} />
      {links.length === 0 ? (
        <Text color="textMuted" as="p">
          {tr("No one from {N}’s family has joined yet.", { N })}
        </Text>
      ) : (
        <div>
          {links.map((link, i) => {
            const name = link.profiles?.full_name || tr("Family member");
            return (
              <Fragment key={link.user_id}>
                {i > 0 ? <Divider inset={68} /> : null}
                <HStack gap="md" wrap style={{ padding: "12px 16px" }}>
                  <Avatar name={link.profiles?.full_name || tr("Family")} size={40} />
                  <VStack gap="xxs" flex={1} style={{ minWidth: 140 }}>
                    <Text variant="bodyStrong">{name}</Text>
                    {link.access_restricted ? (
                      <Badge label={tr("Access restricted")} tone="danger" icon={<ShieldAlert size={12} aria-hidden="true" />} />
                    ) : (
                      <Text variant="small" color="textMuted">
                        {tr(capitalizeWords(link.relationship ?? ""))}
                      </Text>
                    )}
                  </VStack>
                  <HStack gap="sm" wrap>
                    {permissions.mayRestrict ? (
                      <Button
                        size="sm"
                        variant="secondary"
                        label={link.access_restricted ? tr("Restore access") : tr("Restrict")}
                        accessibilityLabel={link.access_restricted ? tr("Restore access for {name}", { name }) : tr("Restrict {name}’s access", { name })}
                        onPress={() => onConfirm({ kind: "restrict", userId: link.user_id, name, restricted: !link.access_restricted })}
                      />
                    ) : null}
                    {permissions.fullAccess && !link.access_restricted ? (
                      <Button
                        size="sm"
                        variant="dangerSecondary"
                        label={tr("Remove")}
                        icon={<UserMinus size={16} />}
                        accessibilityLabel={tr("Remove {name}", { name })}
                        onPress={() => onConfirm({ kind: "remove-guardian", userId: link.user_id, name })}
                      />
                    ) : null}
                  </HStack>
                </HStack>
              </Fragment>
            );
          })}
        </div>
      )}
      {anyRestricted ? <Banner tone="warning" icon={<ShieldAlert size={20} />} title={tr("A family member has restricted access")} body={tr("They can’t see anything about this student.")} /> : null}
      {inviteError ? <Banner tone="danger" title={tr(friendlyError(inviteError))} /> : null}
      {invite ? (
        <InviteCode N={N} invite={invite} />
      ) : permissions.mayInvite ? (
        <div>
          <Button variant="secondary" label={tr("Invite a family member")} loading={inviting} onPress={onInvite} />
        </div>
      ) : null}
    </Card>
  );
}

const COPIED_FOR_MS = 1500;

function InviteCode({ N, invite }: { N: string; invite: InviteResult }) {
  const { tr } = useI18n();
  const theme = useTheme();
  const [copied, setCopied] = useState(false);
  const date = inviteDate(invite.expires_at);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_FOR_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    void navigator.clipboard?.writeText(invite.code).then(
      () => setCopied(true),
      () => undefined,
    );
  };
  const share = () => {
    if (typeof navigator.share !== "function") return;
    const text = inviteMessage(tr, { N, code: invite.code, date, appUrl: APP_URL, siteUrl: SITE_URL });
    // a dismissed share sheet rejects; there is nothing to tell the user
    void navigator.share({ text }).catch(() => undefined);
  };

  return (
    <Card tone="primary" padding="lg">
      <Text color="onPrimarySoft" as="p">
        {tr("Share this code with {N}’s parent or guardian. It works once and expires {date}.", { N, date })}
      </Text>
      <div style={{ border: `2px dashed ${theme.colors.primary}`, borderRadius: theme.radius.md, padding: "12px 16px", textAlign: "center", background: theme.colors.surface }}>
        <span data-testid="join-code" style={{ fontSize: 32, lineHeight: "40px", fontWeight: 600, letterSpacing: 4, color: theme.colors.text, userSelect: "all", fontVariantNumeric: "tabular-nums" }}>
          {invite.code}
        </span>
      </div>
      <HStack gap="sm" wrap>
        <Button size="sm" label={copied ? tr("Copied") : tr("Copy code")} icon={<Copy size={16} />} onPress={copy} />
        <Button size="sm" variant="secondary" label={tr("Share invite")} icon={<Share2 size={16} />} onPress={share} />
      </HStack>
    </Card>
  );
}
