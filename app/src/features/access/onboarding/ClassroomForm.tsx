import { friendlyError, useCreateWorkspace, useSetShowIepTools } from "@velmora/api";
import { Banner, Button, Card, SwitchRow, Text, TextField } from "@velmora/ui";
import { useState } from "react";

/** "Ana María López" → "López's Classroom"; no name, no suggestion. */
export function suggestedWorkspaceName(fullName: unknown): string {
  const words = typeof fullName === "string" ? fullName.trim().split(/\s+/).filter(Boolean) : [];
  const last = words[words.length - 1];
  return last ? `${last}'s Classroom` : "";
}

export function ClassroomForm({ fullName }: { fullName: unknown }) {
  const [name, setName] = useState(() => suggestedWorkspaceName(fullName));
  const [writesIeps, setWritesIeps] = useState(false);
  const create = useCreateWorkspace();
  const setShowIep = useSetShowIepTools();
  const busy = create.isPending || setShowIep.isPending;

  async function submit() {
    if (busy || name.trim().length < 2) return;
    // the choice can be changed later in More; it never stops the workspace
    await setShowIep.mutateAsync(writesIeps).catch(() => undefined);
    create.mutate(name);
  }

  // English in every language for now: marked so, it reads and lays out as English
  return (
    <div lang="en" dir="ltr" style={{ display: "flex", flexDirection: "column", gap: 16 }}>
      {create.error ? <Banner tone="danger" body={friendlyError(create.error)} /> : null}
      <TextField label="Workspace name" hint="Families will see this name." value={name} onChange={(e) => setName(e.target.value)} />
      <SwitchRow title="I write IEPs" description="Adds the IEP Assistant for special education teachers and specialists. You can change this later in More." value={writesIeps} onValueChange={setWritesIeps} />
      <Card tone="muted">
        <Text variant="small">Only people you invite can see anything in your workspace. Student information stays private to you, your team, and each student’s own family.</Text>
      </Card>
      <Button size="lg" label="Create workspace" disabled={name.trim().length < 2} loading={busy} onPress={() => void submit()} />
    </div>
  );
}
