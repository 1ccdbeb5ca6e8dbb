const FALLBACK = "Something went wrong. Please try again.";

function messageOf(error: unknown): string {
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message ?? "");
  return String(error);
}

function codeOf(error: unknown): string | undefined {
  if (error && typeof error === "object" && "code" in error) {
    const code = (error as { code: unknown }).code;
    return code === undefined || code === null ? undefined : String(code);
  }
  return undefined;
}

/** The one mapping from a backend error of any kind to the (English) text shown to the user. */
export function friendlyError(error: unknown): string {
  if (error === null || error === undefined || error === "" || error === false || error === 0) return FALLBACK;
  const message = messageOf(error);
  const code = codeOf(error);
  if (/invalid login credentials/i.test(message)) return "That email and password don’t match. Please try again.";
  if (/email not confirmed/i.test(message)) return "Please confirm your email first — check your inbox for a link.";
  if (/user already registered/i.test(message)) return "An account with that email already exists. Try signing in.";
  if (/failed to fetch|network request failed/i.test(message)) return "You appear to be offline. Check your connection and try again.";
  if (code === "42501") {
    const plain = message.length < 140 && !/policy|permission denied/i.test(message);
    return plain && message ? message : "You don’t have permission to do that.";
  }
  if ((code === "P0001" || code === "P0002" || message.length < 160) && message.trim() !== "") return message;
  return FALLBACK;
}
