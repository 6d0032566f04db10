// What keeps a live show from ending or going wrong by accident: the stop
// question, the checks of a destination's form before it reaches the backend,
// and which destinations the backend says have a stored key.
import { watchedOutputs } from "./derive";
import { messageFor } from "./messages";
import type { Snapshot } from "./snapshot";
import { DESTINATIONS, LIVE, NAMES } from "./tables";

const STALE = "Sin datos";

// The destinations on air now (chosen, armed, with input, "En directo"). One
// whose last report is late ("Sin datos", the panel's own stale mark) counts
// too: a slow report is no reason to stop a show unasked.
export function sendingNames(s: Snapshot, video: readonly number[]): string[] {
  return watchedOutputs(s, video)
    .filter((w) => w.port.state === LIVE || w.port.state === STALE)
    .map((w) => NAMES[w.index] ?? "");
}

// The sentence the stop confirmation (and the window's close question) asks.
export function stopQuestion(count: number): string {
  return `Vas a detener la emisión en ${count} ${count === 1 ? "plataforma" : "plataformas"}`;
}

// The backend's `stored` flags as one comparable text ("01000001"), so the
// cards re-render only when a flag changes, not on every poll.
export function storedKey(s: Snapshot): string {
  const flags = (s as { stored?: unknown }).stored;
  let key = "";
  for (let i = 0; i < DESTINATIONS; i++) key += Array.isArray(flags) && flags[i] === true ? "1" : "0";
  return key;
}

// The same limit the backend's `configure` applies; no platform issues longer keys.
export const KEY_LIMIT = 512;

export type FieldProblem = { field: "url" | "key" | "client"; text: string };


// Problems of a destination's (or OBS's) form, in the order of its fields;
// undefined when it may be sent. Outer white space is trimmed by the backend.
export function configureProblem(obs: boolean, url: string, key: string): FieldProblem | undefined {
  if (!obs && url.trim() === "") return { field: "url", text: "Introduce el servidor RTMPS." };
  const k = key.trim();
  if (k === "") return { field: "key", text: obs ? "Introduce la contraseña de OBS." : "Introduce la clave de emisión." };
  if (obs) return undefined; // a password may hold spaces
  if (/\s/u.test(k)) return { field: "key", text: messageFor("KEY_SPACE") };
  if ([...k].length > KEY_LIMIT) return { field: "key", text: messageFor("KEY_LONG") };
  return undefined;
}

export function signInProblem(facebook: boolean, client: string): FieldProblem | undefined {
  if (facebook && client.trim() === "") return { field: "client", text: "Introduce el ID del cliente OAuth." };
  return undefined;
}
