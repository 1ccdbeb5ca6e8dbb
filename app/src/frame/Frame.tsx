import { takePendingJoinCode, useAuth, useMe, useMfaStatus } from "@velmora/api";
import { LoadingState, useTheme } from "@velmora/ui";
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { DeepLinkReplay, joinPath } from "./deepLink";
import { frameState, type FrameState } from "./state";

const FrameContext = createContext<FrameState | null>(null);

export function useFrame(): FrameState {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error("useFrame must be used inside the frame");
  return frame;
}

export function useCurrentFrameState(): FrameState {
  const { session, loading } = useAuth();
  const me = useMe();
  const mfa = useMfaStatus();
  return frameState({
    authLoading: loading,
    signedIn: !!session,
    me: me.data,
    meLoading: me.isLoading,
    mfa: mfa.data ? { currentLevel: mfa.data.currentLevel, nextLevel: mfa.data.nextLevel } : undefined,
    mfaLoading: mfa.isLoading,
  });
}

/**
 * Shows the loading view until the session and the user's context are known
 * for the first time; from then on the navigator stays, even while data reloads.
 * Replays a deep link opened too early and a pending join code once the user
 * is fully set up.
 */
export function Gate({ replay, navigate, children }: { replay: DeepLinkReplay; navigate: (href: string) => void; children: ReactNode }) {
  const frame = useCurrentFrameState();
  const theme = useTheme();
  const [hasBeenReady, setHasBeenReady] = useState(frame.ready);
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;

  useEffect(() => {
    if (frame.ready) setHasBeenReady(true);
  }, [frame.ready]);

  useEffect(() => {
    if (!frame.fullySetUp) return;
    const plan = replay.onFullySetUp();
    if (plan.link) navigateRef.current(plan.link);
    if (plan.checkJoinCode) {
      void takePendingJoinCode().then((code) => {
        if (code) navigateRef.current(joinPath(code));
      });
    }
  }, [frame.fullySetUp, replay]);

  if (!hasBeenReady && !frame.ready) {
    return (
      <div style={{ flex: 1, background: theme.colors.background, display: "flex", alignItems: "center", justifyContent: "center" }}>
        <LoadingState />
      </div>
    );
  }
  return <FrameContext.Provider value={frame}>{children}</FrameContext.Provider>;
}

