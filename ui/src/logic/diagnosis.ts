// The backend's diagnosis as the panel shows it: per destination the cause of
// its failures (`diagnosis`, beside the unchanged "issue" texts) and the
// warnings about OBS's own stream (`obsWarnings`). Plain functions: what a card
// shows, what the OBS area shows, and the log lines when one appears or clears.
import type { LogLine, Snapshot } from "./snapshot";
import { DESTINATIONS, NAMES } from "./tables";

export interface DiagnosisEntry {
  code: string;
  brief: string;
  text: string;
  evidence: string;
  attempts?: number;
  retryAt?: number;
}

export interface StreamWarning {
  code: string;
  text: string;
  evidence: string;
}

const isText = (v: unknown): v is string => typeof v === "string" && v !== "";

export function diagnosisOf(s: Snapshot, i: number): DiagnosisEntry | undefined {
  const all = s.diagnosis;
  const d = all && typeof all === "object" ? all[String(i)] : undefined;
  if (!d || typeof d !== "object" || !isText(d.code) || !isText(d.text)) return undefined;
  return d;
}

export function streamWarnings(s: Snapshot): StreamWarning[] {
  const list = s.obsWarnings;
  if (!Array.isArray(list)) return [];
  return list.filter((w): w is StreamWarning => !!w && typeof w === "object" && isText(w.code) && isText(w.text));
}

// "Próximo intento a las 21:04:09 · intento 3": the backend's clock is turned
// into the browser's time of day through the snapshot's `now`.
export function retryText(d: DiagnosisEntry, now: number | undefined, wallNow: number): string {
  const parts: string[] = [];
  if (typeof d.retryAt === "number" && d.retryAt > 0 && typeof now === "number") {
    const at = new Date(wallNow + Math.max(0, d.retryAt - now));
    // Two digits each, also for the hours after midnight ("00:01:16").
    const time = at.toLocaleTimeString("es-ES", { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });
    parts.push(`Próximo intento a las ${time}`);
  }
  if (typeof d.attempts === "number" && d.attempts > 0) parts.push(`intento ${d.attempts}`);
  return parts.join(" · ");
}

// The tooltip and details line of a card: the whole sentence and its evidence.
export function diagnosisDetail(d: DiagnosisEntry): string {
  return isText(d.evidence) ? `${d.text} · ${d.evidence}` : d.text;
}

// Several destinations slow together: what the upload would need for all the
// watched outputs (each slow one's need, the others' current rate).
export function uploadSummary(s: Snapshot, watched: number[]): string | undefined {
  let slow = 0;
  let need = 0;
  for (const i of watched) {
    const d = diagnosisOf(s, i);
    const m = d?.code === "SLOW" ? /de (\d+) kbps/.exec(d.text) : null;
    if (m) {
      slow++;
      need += Number(m[1]);
    } else {
      need += s.ports?.[String(i)]?.rate ?? 0;
    }
  }
  if (slow < 2) return undefined;
  return `${watched.length} destinos necesitan ~${need} kbps de subida`;
}

// One line when a diagnosis or warning first appears (or changes), one when it
// clears, while OBS's stream is in: what the cards and the OBS area show. A new
// OBS session starts with none: that clears nothing.
export function diagnosisLog(s: Snapshot, prev: Snapshot): LogLine[] {
  const log: LogLine[] = [];
  if (s.input !== true) return log;
  const sameSession = prev.input === true;
  for (let i = 0; i < DESTINATIONS; i++) {
    const now = diagnosisOf(s, i);
    const before = diagnosisOf(prev, i);
    if (now && (now.code !== before?.code || now.text !== before?.text))
      log.push({ level: "Error", text: `${NAMES[i]} · ${now.text}` });
    else if (!now && before && sameSession)
      log.push({ level: "Info", text: `${NAMES[i]} · resuelto: ${before.brief}` });
  }
  const was = new Map(streamWarnings(prev).map((w) => [w.code, w]));
  const is = new Map(streamWarnings(s).map((w) => [w.code, w]));
  for (const [code, w] of is) if (was.get(code)?.text !== w.text) log.push({ level: "Aviso", text: `OBS · ${w.text}` });
  if (sameSession)
    for (const [code, w] of was) if (!is.has(code)) log.push({ level: "Info", text: `OBS · resuelto: ${w.text}` });
  return log;
}
