import { useRouter } from "@tanstack/react-router";
import { Button, Text, useI18n, useTheme } from "@velmora/ui";
import { MapPinOff } from "lucide-react";
import { useFrame } from "./Frame";
import { Shell } from "./Shell";

/**
 * What an address that matches no route shows: inside the tab shell for someone
 * fully set up, so the navigation stays, and on its own otherwise; either way a
 * way back to where they belong.
 */
export function NotFound() {
  const frame = useFrame();
  return frame.fullySetUp ? (
    <Shell>
      <NotFoundContent home="/" />
    </Shell>
  ) : (
    <main style={{ flex: 1, minWidth: 0, minHeight: 0, display: "flex", flexDirection: "column" }}>
      <NotFoundContent home={frame.signedIn ? "/" : "/sign-in"} />
    </main>
  );
}

function NotFoundContent({ home }: { home: "/" | "/sign-in" }) {
  const theme = useTheme();
  const { tr } = useI18n();
  const router = useRouter();
  return (
    <div style={{ flex: 1, minHeight: 0, overflowY: "auto", background: theme.colors.background, display: "flex" }}>
      <div style={{ margin: "auto", padding: 32, maxWidth: 480, boxSizing: "border-box", display: "flex", flexDirection: "column", alignItems: "center", gap: 16, textAlign: "center" }}>
        <span aria-hidden="true" style={{ width: 72, height: 72, borderRadius: "50%", background: theme.colors.primarySoft, color: theme.colors.onPrimarySoft, display: "inline-flex", alignItems: "center", justifyContent: "center" }}>
          <MapPinOff size={32} />
        </span>
        <Text variant="display" level={1} align="center">
          {tr("Page not found")}
        </Text>
        <Text color="textMuted" align="center" as="p">
          {tr("There’s nothing at this address. The link may be incomplete, or the page may have moved.")}
        </Text>
        <Button size="lg" label={home === "/" ? tr("Go to Home") : tr("Go to sign in")} onPress={() => void router.navigate({ to: home, replace: true })} />
      </div>
    </div>
  );
}
