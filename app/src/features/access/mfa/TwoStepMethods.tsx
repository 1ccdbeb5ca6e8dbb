import { useQueryClient } from "@tanstack/react-query";
import { accessKeys, useMfaFactorList, type Factor } from "@velmora/api";
import { Button, Text } from "@velmora/ui";
import { useState } from "react";
import { AppSetup } from "./AppSetup";

export function methodsSentence(factors: Factor[]): string {
  const kinds = [factors.some((f) => f.factor_type === "webauthn") && "a passkey", factors.some((f) => f.factor_type === "totp") && "an authenticator app"].filter(Boolean);
  const first = kinds.length ? `You confirm it’s you with ${kinds.join(" or ")}.` : "No sign-in methods yet.";
  return `${first} Having both means you can still get in if you lose a device.`;
}

/** The user's sign-in methods in settings; adding an authenticator, never removing one. */
export function TwoStepMethods() {
  const queryClient = useQueryClient();
  const list = useMfaFactorList();
  const [adding, setAdding] = useState(false);
  const factors = list.data ?? [];

  if (adding) {
    return (
      <AppSetup
        onBack={() => setAdding(false)}
        onDone={() => {
          setAdding(false);
          void queryClient.invalidateQueries({ queryKey: accessKeys.factorList() });
          void queryClient.invalidateQueries({ queryKey: accessKeys.factors() });
        }}
      />
    );
  }
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 8, alignItems: "flex-start" }}>
      <Text variant="small" color="textMuted">
        {methodsSentence(factors)}
      </Text>
      {factors.some((f) => f.factor_type === "totp") ? null : <Button size="sm" variant="secondary" label="Add an authenticator app" onPress={() => setAdding(true)} />}
    </div>
  );
}
