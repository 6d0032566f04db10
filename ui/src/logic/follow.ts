// Following OBS as the panel shows it: the setting's state line and the
// telemetry of the backend's automatic starts and stops (`followEvent`).
import { obsFailureText } from "./obsProblem";
import type { LogLine, Snapshot } from "./snapshot";

export interface FollowChoice {
  modes?: number[];
  single?: boolean;
}

export interface FollowEvent {
  n?: number;
  kind?: string;
  destinations?: number;
  code?: string | null;
}

export interface FollowKeys {
  follow?: boolean;
  followObs?: boolean;
  followHeld?: boolean;
  followChoice?: FollowChoice | null;
  followEvent?: FollowEvent;
}

export const FOLLOW_LINE =
  "Al iniciar o detener la emisión en OBS, VARNEK RELAYDECK hace lo mismo con los destinos elegidos.";

const destinations = (n: number): string => `${n} ${n === 1 ? "destino" : "destinos"}`;

export function rememberedCount(s: FollowKeys): number {
  const modes = s.followChoice?.modes;
  return Array.isArray(modes) ? modes.filter((m) => m !== 0).length : 0;
}

export interface FollowState {
  text: string;
  warning: boolean;
}

// What the setting says next to its switch; empty when off or offline.
export function followState(snapshot: Snapshot): FollowState {
  const s = snapshot as Snapshot & FollowKeys;
  if (s.follow !== true || s.offline === true) return { text: "", warning: false };
  if (s.followObs !== true)
    return { text: "Esperando a OBS: sin su conexión WebSocket no se sigue su emisión.", warning: true };
  const n = rememberedCount(s);
  if (n === 0) return { text: "Sin destinos recordados: inicia una vez desde el panel.", warning: true };
  if (s.armed === true) return { text: `Siguiendo a OBS · ${destinations(n)}`, warning: false };
  if (s.followHeld === true)
    return { text: "En pausa hasta que OBS detenga e inicie de nuevo la emisión.", warning: false };
  return { text: `Listo · ${destinations(n)} al iniciar OBS`, warning: false };
}

// The remembered choice as the panel's own selection (video 1 horizontal, 2
// vertical, 0 off; audio as the mode byte says), so that changes made while
// following are updates of what OBS's start armed. Audio of the destinations
// left off stays as it was.
export function choiceSelection(
  c: FollowChoice | null | undefined,
  audio: readonly number[],
): { video: number[]; audio: number[]; single: boolean } | undefined {
  if (!c || !Array.isArray(c.modes) || c.modes.length !== audio.length) return undefined;
  const modes = c.modes;
  return {
    video: modes.map((m) => (m === 0 ? 0 : m % 2 === 1 ? 1 : 2)),
    audio: modes.map((m, i) => (m === 0 ? (audio[i] ?? 0) : (m - 1) >> 1)),
    single: c.single === true,
  };
}

// The lines of a new `followEvent`, and the message of a failed one. The
// first answer has nothing to compare with: an event from before the page
// opened is not logged.
export function followLog(
  answer: Snapshot,
  before: Snapshot,
): { log: LogLine[]; message: string; started?: boolean } {
  const e = (answer as FollowKeys).followEvent;
  const seen = (before as FollowKeys).followEvent?.n;
  if (!("now" in before) || !e || typeof e.n !== "number" || e.n === seen) return { log: [], message: "" };
  const n = typeof e.destinations === "number" ? e.destinations : 0;
  switch (e.kind) {
    case "start":
      return { log: [{ level: "Info", text: `OBS inició la emisión · ${destinations(n)}` }], message: "", started: true };
    case "stop":
      return { log: [{ level: "Info", text: "OBS detuvo la emisión" }], message: "" };
    case "empty":
      return { log: [{ level: "Aviso", text: "OBS inició la emisión · sin destinos recordados" }], message: "" };
    case "fail": {
      // The answer carrying the event also says why OBS could not be reached.
      const message = obsFailureText(e.code, answer);
      const what = n > 0 ? "OBS inició la emisión" : "OBS detuvo la emisión";
      return { log: [{ level: "Error", text: `${what} · ${message}` }], message };
    }
    default:
      return { log: [], message: "" };
  }
}
