/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_VELMORA_BACKEND_URL?: string;
  readonly VITE_VELMORA_PUBLISHABLE_KEY?: string;
  readonly VITE_VELMORA_SITE_URL?: string;
  readonly VITE_VELMORA_APP_URL?: string;
  /** "1" in the gallery build used by the browser tests. */
  readonly VITE_GALLERY?: string;
}
