// The local key as the OBS dialog handles it: the ingest's address, the key
// (fetched only when the producer shows, copies or renews it) and the mark of
// a publisher refused for a wrong key.
import type { Snapshot } from "./snapshot";

export const LOCAL_SERVER = "rtmp://127.0.0.1:1935/live";
export const WRONG_KEY_TEXT = "Se rechazó una emisión con una clave local incorrecta";
// OBS retries every few seconds: the notice stays while the refusals go on.
export const WRONG_KEY_SHOWN_MS = 30_000;
export const KEY_MASK = "••••••••••••••••••••••••••••••••";

// A refusal within the last 30 s, while nothing publishes with the right key.
export function wrongKeyRecent(s: Snapshot): boolean {
  if (s.input === true || s.offline === true) return false;
  if (typeof s.wrongKeyAt !== "number" || typeof s.now !== "number") return false;
  return s.now - s.wrongKeyAt <= WRONG_KEY_SHOWN_MS;
}

export interface LocalKey {
  server: string;
  key: string;
}

// The `local_key` answer, or undefined when it is not one.
export function asLocalKey(v: unknown): LocalKey | undefined {
  if (!v || typeof v !== "object") return undefined;
  const { server, key } = v as Record<string, unknown>;
  if (typeof server !== "string" || typeof key !== "string") return undefined;
  return { server, key };
}
