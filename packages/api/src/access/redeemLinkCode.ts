import type { EmailOtpType } from "@supabase/supabase-js";
import { supabase } from "../core/client";
import { isLinkLanding } from "../core/config";

const OTP_TYPES: readonly EmailOtpType[] = ["signup", "invite", "magiclink", "recovery", "email_change", "email"];

/**
 * An e-mail link opened in another browser than the one that asked for it
 * arrives with a `code` but no PKCE verifier here, so the client cannot
 * exchange it. The backend redeems such a code once as a token hash.
 * Runs after the client's own start-up; answers the error, or null when
 * there was nothing to redeem or it worked.
 */
export function redeemLinkCodeFromUrl(fallbackType: EmailOtpType): Promise<unknown> {
  // screens mount twice in development; the code can be spent only once
  redeeming ??= redeem(fallbackType).finally(() => {
    redeeming = null;
  });
  return redeeming;
}

let redeeming: Promise<unknown> | null = null;

async function redeem(fallbackType: EmailOtpType): Promise<unknown> {
  const auth = supabase().auth;
  const { data } = await auth.getSession();
  const url = new URL(window.location.href);
  const code = url.searchParams.get("code");
  if (!code || data.session || !isLinkLanding(url.pathname)) return null;
  const typed = url.searchParams.get("type") as EmailOtpType | null;
  const type = typed && OTP_TYPES.includes(typed) ? typed : fallbackType;
  url.searchParams.delete("code");
  url.searchParams.delete("type");
  // the code is single-use: leave it out of the history whatever the answer
  window.history.replaceState(window.history.state, "", url.toString());
  const { error } = await auth.verifyOtp({ token_hash: code, type });
  return error;
}
