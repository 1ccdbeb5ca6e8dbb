import { takePendingJoinCode } from "@velmora/api";
import { useEffect, useRef, useState } from "react";

/**
 * Takes the pending join code once, and only when `allowed` (the create/join
 * variant). In the second-step variant the code stays for the frame to take
 * after the step, so an invitation opened before signing in is not lost.
 * Answers undefined until taken, then the code or null.
 */
export function usePendingJoinCode(allowed: boolean): string | null | undefined {
  const [code, setCode] = useState<string | null | undefined>(undefined);
  const taken = useRef(false);
  useEffect(() => {
    if (!allowed || taken.current) return;
    taken.current = true;
    void takePendingJoinCode().then(setCode, () => setCode(null));
  }, [allowed]);
  return code;
}
