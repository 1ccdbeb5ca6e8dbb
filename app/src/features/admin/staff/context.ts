import { useMe, useSchools } from "@velmora/api";
import type { OrgKind } from "@velmora/shared";
import type { Administrator } from "../logic";

/** What the staff screens read from `Me` and the organization's schools. */
export function useStaffContext() {
  const me = useMe().data;
  const active = me?.active ?? null;
  const orgId = active?.org_id;
  const schools = useSchools(orgId);
  const user: Administrator = { userId: me?.profile.id ?? "", role: me?.role ?? null, schoolId: active?.school_id ?? null };
  return {
    orgId,
    orgName: active?.organizations?.name ?? "",
    orgKind: (active?.organizations?.kind ?? null) as OrgKind | null,
    emailDomains: active?.organizations?.email_domains ?? [],
    showIepTools: me?.profile.show_iep_tools !== false,
    user,
    schools: schools.data ?? [],
  };
}
