import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { rememberPrefStorage, type PrefStorage } from "@velmora/shared";
import { createSessionGuard, guardedFetch } from "./sessionGuard";

export interface ClientOptions {
  url: string;
  publishableKey: string;
  storage?: PrefStorage & { removeItem(key: string): void | Promise<void> };
  detectSessionInUrl?: boolean;
}

let client: SupabaseClient | null = null;

/** Creates the page's one backend client; later calls return it unchanged. */
export function initSupabase(options: ClientOptions): SupabaseClient {
  if (client) return client;
  rememberPrefStorage(options.storage);
  const guard = createSessionGuard(() => supabase().auth);
  client = createClient(options.url, options.publishableKey, {
    global: { fetch: guardedFetch(guard) },
    auth: {
      storage: options.storage,
      autoRefreshToken: true,
      persistSession: true,
      detectSessionInUrl: options.detectSessionInUrl ?? false,
      flowType: "pkce",
    },
  });
  return client;
}

export function supabase(): SupabaseClient {
  if (!client) throw new Error("initSupabase() must be called before using the API");
  return client;
}
