// Everything the monitor shows, derived from one snapshot and the choices.
import { DESTINATIONS, LIVE, NAMES, RECONNECTING } from "./tables";
import { portOf, type Port, type Snapshot } from "./snapshot";

const yes = (v: unknown): boolean => v === true;
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

export interface Watched {
  index: number;
  port: Port;
}

// The port entries of chosen destinations, only while armed and receiving.
export function watchedOutputs(s: Snapshot, video: readonly number[]): Watched[] {
  if (!yes(s.armed) || !yes(s.input)) return [];
  const out: Watched[] = [];
  for (let i = 0; i < DESTINATIONS; i++) {
    if (!video[i]) continue;
    const port = portOf(s, i);
    if (port) out.push({ index: i, port });
  }
  return out;
}

export function chosenCount(video: readonly number[]): number {
  let n = 0;
  for (let i = 0; i < DESTINATIONS; i++) if (video[i]) n++;
  return n;
}

export interface Headline {
  text: string;
  warning: boolean;
}

export function headline(s: Snapshot, video: readonly number[]): Headline {
  const watched = watchedOutputs(s, video);
  const outputReconnecting = watched.some((w) => w.port.state === RECONNECTING);
  const obsReconnecting = yes(s.obs) && yes(s.reconnecting);
  const warning =
    yes(s.offline) ||
    yes(s.stalled) ||
    yes(s.signalLost) ||
    s.fault !== undefined ||
    obsReconnecting ||
    outputReconnecting ||
    yes(s.obsLost);
  const text = ((): string => {
    if (yes(s.offline)) return "Panel sin conexión";
    if (s.fault !== undefined && s.fault !== null) return "Error de inicio";
    if (yes(s.stalled)) return "Video interrumpido";
    if (yes(s.signalLost)) return "Señal perdida";
    if (obsReconnecting) return "OBS reconectando";
    if (outputReconnecting) return "Reconectando salidas";
    if (yes(s.armed) && !yes(s.input)) return "Esperando señal";
    if (yes(s.input) && yes(s.armed) && chosenCount(video) > 0) {
      let allLive = true;
      for (let i = 0; i < DESTINATIONS; i++) if (video[i] && portOf(s, i)?.state !== LIVE) allLive = false;
      return allLive ? "Enviando señal" : "Conectando destinos";
    }
    if (yes(s.input)) return "Señal local activa";
    if (yes(s.obsLost)) return "Control OBS desconectado";
    return "Estudio local";
  })();
  return { text, warning };
}

// Whole seconds of signal as hh:mm:ss (hours not wrapped at 24).
export function signalSeconds(s: Snapshot): number {
  if (!yes(s.input)) return 0;
  const now = num(s.now);
  const since = num(s.since);
  if (now === undefined || since === undefined || now < since) return 0;
  return Math.floor((now - since) / 1000);
}

export function clockText(seconds: number): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return `${two(h)}:${two(m)}:${two(seconds % 60)}`;
}

export interface Metric {
  label: string;
  value: string; // "—" when missing
  unit: string;
  caption: string;
  warning: boolean;
}

const NONE = "—";
const show = (v: number | undefined): string => (v === undefined ? NONE : String(v));

export function metrics(s: Snapshot, video: readonly number[]): Metric[] {
  const input = yes(s.input);
  const stalled = yes(s.stalled);
  const obs = yes(s.obs);
  const obsLive = obs && yes(s.live);

  let frames: number | undefined;
  if (stalled) frames = 0;
  else if (input) frames = num(s.inFps);
  else if (obs) frames = num(s.fps) === undefined ? undefined : Math.round(num(s.fps)!);

  const entry = input ? (stalled ? 0 : num(s.inRate)) : undefined;

  const watched = watchedOutputs(s, video);
  let upload: number | undefined;
  let liveCount = 0;
  for (const w of watched) {
    if (w.port.state !== LIVE) continue;
    liveCount++;
    upload = (upload ?? 0) + (num(w.port.rate) ?? 0);
  }

  const lost = obsLive ? num(s.lost) : undefined;
  const total = num(s.total);
  const lostCaption =
    obsLive && total !== undefined && total !== 0 && lost !== undefined
      ? `${((lost * 100) / total).toFixed(2)} % del total`
      : "Durante la emisión";
  const cpu = obs ? num(s.cpu) : undefined;

  return [
    {
      label: "Fotogramas",
      value: show(frames),
      unit: "FPS",
      caption: input ? "Entrada RTMP" : "Renderizado OBS",
      warning: false,
    },
    { label: "Entrada", value: show(entry), unit: "kbps", caption: "Audio y video", warning: false },
    {
      label: "Subida total",
      value: show(upload),
      unit: "kbps",
      caption: `${liveCount} de ${chosenCount(video)} salidas activas`,
      warning: false,
    },
    {
      label: "Perdidos en OBS",
      value: show(lost),
      unit: "cuadros",
      caption: lostCaption,
      warning: lost !== undefined && lost > 0,
    },
    {
      label: "CPU de OBS",
      value: cpu === undefined ? NONE : cpu.toFixed(1),
      unit: "%",
      caption: "Proceso OBS",
      warning: false,
    },
  ];
}

export interface Reading {
  db: number;
  label: string;
}

export const SILENT_DB = -96;

// The audio reading of one output, or undefined while it is not live.
export function audioReading(port: Port | undefined, now: number | undefined): Reading | undefined {
  if (!port || port.state !== LIVE) return undefined;
  const t = num(now) ?? 0;
  const audioAt = num(port.audioAt);
  if (audioAt === undefined || t - audioAt > 1200) return { db: SILENT_DB, label: "Sin pista" };
  const levelAt = num(port.levelAt);
  const db = num(port.db);
  if (levelAt === undefined || t - levelAt > 900 || db === undefined) return { db: SILENT_DB, label: "Midiendo…" };
  return { db, label: db <= -60 ? "Silencio" : `${Math.round(db) || 0} dBFS` };
}

export interface MeterView {
  level: number; // dB shown
  fill: number; // 0..100 percent
  readout: string;
  highlighted: boolean;
  warning: boolean;
  ariaValue: number; // the level, not below -60
}

export function meter(readings: readonly (Reading | undefined)[], muted: boolean): MeterView {
  let loudest: Reading | undefined;
  for (const r of readings) if (r && (!loudest || r.db > loudest.db)) loudest = r;
  const level = muted ? SILENT_DB : (loudest?.db ?? SILENT_DB);
  const fill = Math.min(100, Math.max(0, ((level + 60) * 100) / 60));
  const readout = muted ? "Silenciado" : (loudest?.label ?? "En espera");
  return {
    level,
    fill,
    readout,
    highlighted: fill > 0,
    warning: loudest !== undefined && fill === 0,
    ariaValue: Math.max(level, -60),
  };
}

export interface HealthItem {
  label: string;
  text: string;
  good: boolean;
}

export function health(s: Snapshot, video: readonly number[], busy: boolean): HealthItem[] {
  const offline = yes(s.offline);
  const hasNow = num(s.now) !== undefined;
  const watched = watchedOutputs(s, video);
  const reconnecting = watched.some((w) => w.port.state === RECONNECTING);
  const live = watched.filter((w) => w.port.state === LIVE).length;
  const lostSignal = yes(s.signalLost) || yes(s.stalled);
  return [
    {
      label: "Motor",
      text: offline ? "Sin respuesta" : busy ? "Procesando" : hasNow ? "Activo" : "Iniciando",
      good: !offline && hasNow,
    },
    {
      label: "OBS",
      text: yes(s.obs)
        ? yes(s.reconnecting)
          ? "Reconectando"
          : "Conectado"
        : yes(s.obsLost)
          ? "Conexión perdida"
          : "Sin conexión",
      good: yes(s.obs) && !yes(s.reconnecting),
    },
    {
      label: "RTMP",
      text: lostSignal ? "Sin señal" : yes(s.input) ? "Recibiendo" : yes(s.rtmp) ? "En espera" : "Inactivo",
      good: yes(s.rtmp) && !lostSignal,
    },
    {
      label: "FFmpeg",
      text: reconnecting ? "Reintentando" : live > 0 ? `${live} en emisión` : "En espera",
      good: live > 0 && !reconnecting,
    },
  ];
}

// The notice under the health row, or undefined when all is well.
export function notice(s: Snapshot, video: readonly number[]): string | undefined {
  const watched = watchedOutputs(s, video);
  const reconnecting = watched.filter((w) => w.port.state === RECONNECTING);
  if (yes(s.offline)) return "No se reciben datos del motor. Comprueba el estado antes de cerrar la app.";
  if (yes(s.signalLost) || yes(s.stalled))
    return "Comprueba la salida de video de OBS. El panel espera que regrese la señal.";
  if (reconnecting.length > 0)
    return `Reintentando la conexión con ${reconnecting.map((w) => NAMES[w.index]).join(", ")}.`;
  if (yes(s.obs) && yes(s.reconnecting)) return "OBS está recuperando la conexión.";
  if (yes(s.obsLost)) return "Se perdió el control de OBS. Reintentando por el puerto 4455.";
  return undefined;
}

// The port entry a card shows: only while receiving and chosen.
export function cardPort(s: Snapshot, i: number, chosen: boolean): Port | undefined {
  return yes(s.input) && chosen ? portOf(s, i) : undefined;
}

export interface CardStatus {
  lit: boolean;
  failing: boolean; // "Reconectando": shown in the warning colour, never as a pause
  label: string;
  transport: string;
  rate: string; // "2500 kbps" while live, else "—"
  lost: string; // "0 perdidos" while live, else "—"
  issue: string; // the destination's last problem while failing, else ""
  retry: string; // when it tries again while failing, else ""
}

export function cardStatus(port: Port | undefined, chosen: boolean, issue?: unknown, now?: unknown): CardStatus {
  const live = port?.state === LIVE;
  const failing = port?.state === RECONNECTING;
  const retryAt = num(port?.retryAt);
  const t = num(now);
  const wait = failing && retryAt !== undefined && t !== undefined ? Math.ceil((retryAt - t) / 1000) : 0;
  return {
    lit: live,
    failing,
    label: live ? "Enviando señal" : (port?.state ?? (chosen ? "Seleccionado" : "En pausa")),
    transport: live ? "▣ RTMPS · TLS" : "RTMPS · 443",
    rate: live ? `${num(port?.rate) ?? 0} kbps` : NONE,
    lost: live ? `${num(port?.lost) ?? 0} perdidos` : NONE,
    issue: failing && typeof issue === "string" ? issue : "",
    retry: wait > 0 ? `Nuevo intento en ${wait} s` : "",
  };
}

// Under the headline while the show is on (armed, receiving, something
// chosen): how many of the chosen platforms are live, so one failing
// platform does not read as the whole show down.
export function liveCountLine(s: Snapshot, video: readonly number[]): string {
  const chosen = chosenCount(video);
  if (!yes(s.armed) || !yes(s.input) || chosen === 0) return "";
  const live = watchedOutputs(s, video).filter((w) => w.port.state === LIVE).length;
  return `${live} de ${chosen} ${chosen === 1 ? "plataforma" : "plataformas"} en directo`;
}
