// The status snapshot as the panel sees it, and the one pass every poll answer
// goes through: derived keys, stale outputs and the change log.
import { diagnosisLog, type DiagnosisEntry, type StreamWarning } from "./diagnosis";
import { messageFor } from "./messages";
import { WRONG_KEY_TEXT } from "./localKey";
import { DESTINATIONS, LIVE, NAMES, RECONNECTING, STALE_AFTER_MS } from "./tables";

// The browser that `portal` started in the background did not open.
export const BROWSER_FAILED = messageFor("BROWSER");

export interface Port {
  state?: string;
  rate?: number;
  lost?: number;
  at?: number;
  db?: number;
  levelAt?: number;
  audioAt?: number;
  retryAt?: number; // while "Reconectando": when the next attempt starts
}

export interface Snapshot {
  armed?: boolean;
  fault?: string;
  input?: boolean;
  since?: number;
  inRate?: number | null;
  inFps?: number | null;
  signalLost?: boolean;
  stalled?: boolean;
  now?: number;
  obs?: boolean;
  live?: boolean;
  reconnecting?: boolean;
  cpu?: number | null;
  fps?: number | null;
  total?: number | null;
  lost?: number | null;
  transition?: number;
  rtmp?: boolean;
  wrongKeyAt?: number; // clock_ms of the last publish refused for its key
  obsProblem?: string | null; // why the last attempt to reach OBS failed (null: identified)
  ports?: Record<string, Port | undefined>;
  browserFailedAt?: number;
  obsLost?: boolean;
  offline?: boolean;
  servers?: Record<string, string | undefined>; // the stored server URL per destination (never a key)
  diagnosis?: Record<string, DiagnosisEntry | undefined>;
  obsWarnings?: StreamWarning[];
  [issue: `issue${number}`]: string | null | undefined;
}

export type Level = "Info" | "Aviso" | "Error";
export interface LogLine {
  level: Level;
  text: string;
}

export function portOf(s: Snapshot, i: number): Port | undefined {
  const p = s.ports?.[String(i)];
  return p && typeof p === "object" ? p : undefined;
}

const yes = (v: unknown): boolean => v === true;

// Processes one successful answer against the previous processed snapshot.
// Returns the snapshot to show (the answer itself, with ports rewritten where
// stale) and the log lines in the order they must be added.
export function processAnswer(answer: Snapshot, prev: Snapshot): { snapshot: Snapshot; log: LogLine[] } {
  const log: LogLine[] = [];
  const s: Snapshot = { ...answer };
  s.obsLost = !yes(s.obs) && (yes(prev.obs) || yes(prev.obsLost));

  if (yes(s.stalled) && !yes(prev.stalled)) log.push({ level: "Error", text: "Sin video durante más de 3,5 segundos" });
  if (yes(s.signalLost) && !yes(prev.signalLost)) log.push({ level: "Error", text: "Conexión RTMP perdida" });
  if (yes(s.input) && (yes(prev.signalLost) || (yes(prev.stalled) && !yes(s.stalled))))
    log.push({ level: "Info", text: "Señal recuperada" });
  if (s.obsLost && !yes(prev.obsLost)) log.push({ level: "Aviso", text: "Control de OBS desconectado" });
  if (yes(s.reconnecting) && !yes(prev.reconnecting) && yes(s.obs))
    log.push({ level: "Aviso", text: "OBS reconectando" });

  const now = typeof s.now === "number" ? s.now : undefined;
  if (s.ports && typeof s.ports === "object" && now !== undefined) {
    let ports: Record<string, Port | undefined> | undefined;
    for (const key of Object.keys(s.ports)) {
      const p = s.ports[key];
      if (p && p.state === LIVE && typeof p.at === "number" && now - p.at > STALE_AFTER_MS) {
        ports ??= { ...s.ports };
        ports[key] = { ...p, state: "Sin datos", rate: 0 };
      }
    }
    if (ports) s.ports = ports;
  }

  // The very first answer has nothing to compare with: OBS's state is logged
  // all the same, so the log always opens with it.
  if (!("obs" in prev) || yes(prev.obs) !== yes(s.obs))
    log.push(yes(s.obs) ? { level: "Info", text: "OBS conectado" } : { level: "Aviso", text: "Esperando OBS" });
  // `transition` is a random value: only a change after the first answer means
  // a transition ended.
  if ("now" in prev && s.transition !== prev.transition) log.push({ level: "Info", text: "Transición finalizada" });
  // Each failure has its own time; one from before the first answer is old news.
  if ("now" in prev && typeof s.browserFailedAt === "number" && s.browserFailedAt !== prev.browserFailedAt)
    log.push({ level: "Error", text: BROWSER_FAILED });
  if (yes(s.input) !== yes(prev.input))
    log.push({ level: "Info", text: yes(s.input) ? "Entrada activa" : "Entrada finalizada" });
  // One line per refused connection: each one moves the mark.
  if (typeof s.wrongKeyAt === "number" && s.wrongKeyAt !== prev.wrongKeyAt)
    log.push({ level: "Aviso", text: WRONG_KEY_TEXT });
  for (let i = 0; i < DESTINATIONS; i++) {
    const state = portOf(s, i)?.state;
    if (typeof state !== "string" || state === portOf(prev, i)?.state) continue;
    const shown = state === LIVE ? "Enviando señal" : state;
    log.push({ level: state === RECONNECTING ? "Aviso" : "Info", text: `${NAMES[i]} · ${shown}` });
  }
  log.push(...diagnosisLog(s, prev));
  return { snapshot: s, log };
}

// What a failed poll shows: nothing but the offline marker, keeping `armed` so
// the stop button stays usable. The snapshot shown last counts too: right
// after a start it can be armed while the last processed poll was not yet.
export function offlineSnapshot(prev: Snapshot, shown: Snapshot): Snapshot {
  return { offline: true, armed: yes(prev.armed) || yes(shown.armed) };
}
