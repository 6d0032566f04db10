import { useEffect, useRef } from "preact/hooks";

import { usePanel } from "../context";
import { chosenIndex } from "../logic/choices";
import {
  audioReading,
  chosenCount,
  clockText,
  headline,
  health,
  liveCountLine,
  metrics,
  notice,
  signalSeconds,
  watchedOutputs,
} from "../logic/derive";
import { NAMES } from "../logic/tables";
import { HistoryGraph } from "./HistoryGraph";
import { Meter } from "./Meter";
import { useDerived } from "./derived";

function TransmitButton() {
  const panel = usePanel();
  const armed = panel.armed;
  const video = panel.video.value;
  const count = chosenCount(video);
  let text: string;
  if (armed) text = "■　Detener todo";
  else if (!panel.single.value) text = "●　Transmitir a todas";
  else text = count > 0 ? `●　Transmitir a ${NAMES[chosenIndex(video)] ?? ""}` : "Elige un destino";
  const disabled = !armed && (panel.busy.value || count === 0);
  // Disabled while the start runs, the button drops the keyboard focus; it
  // gets it back when it comes back as "Detener todo" (or as it was).
  const ref = useRef<HTMLButtonElement>(null);
  const hadFocus = useRef(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (disabled) return;
    if (hadFocus.current && (document.activeElement === document.body || document.activeElement === null)) el.focus();
    hadFocus.current = false;
  }, [disabled]);
  return (
    <button
      ref={ref}
      type="button"
      class={`transmit ${armed ? "stop" : "primary"}`}
      disabled={disabled}
      onClick={(e) => {
        hadFocus.current = document.activeElement === e.currentTarget;
        void (armed ? panel.requestStop("monitor") : panel.transmit());
      }}
    >
      {text}
    </button>
  );
}

function TrackStrip() {
  const panel = usePanel();
  const obs = panel.obsNow.value;
  const engaged = panel.armedNow.value || panel.inputNow.value || panel.liveNow.value;
  const locked = !obs || engaged || panel.trackWorking.value;
  const text = !obs
    ? "Conecta OBS para elegir la pista de origen."
    : engaged
      ? "La pista de origen se elige antes de emitir."
      : panel.trackText.value || "La misma pista alimenta todos los destinos.";
  return (
    <div class="track">
      <h3 class="small-title">PISTA DE AUDIO · OBS</h3>
      <div class="track-row">
        <select
          aria-label="Pista de emisión en OBS"
          disabled={locked}
          value={String(panel.track.value)}
          onChange={(e) => (panel.track.value = Number((e.currentTarget as HTMLSelectElement).value))}
        >
          <option value="0" disabled>
            Perfil actual
          </option>
          {[1, 2, 3, 4, 5, 6].map((n) => (
            <option value={String(n)} key={n}>{`Pista ${n}`}</option>
          ))}
        </select>
        <button
          type="button"
          disabled={locked || panel.track.value === 0}
          onClick={() => void panel.trackCall(panel.track.value)}
        >
          Aplicar a OBS
        </button>
      </div>
      <p class="small">{text}</p>
    </div>
  );
}

// Each part reads the snapshot on its own and renders only when what it shows
// changes, so a poll re-renders the parts that move, not the whole monitor.
function Headline() {
  const panel = usePanel();
  const head = useDerived(() => headline(panel.snapshot.value, panel.video.value));
  return (
    <p class={`headline${head.warning ? " warn" : ""}`} role="status" aria-live="polite" aria-atomic="true">
      {head.text}
    </p>
  );
}

function LiveCount() {
  const panel = usePanel();
  const text = useDerived(() => liveCountLine(panel.snapshot.value, panel.video.value));
  return <p class="live-count">{text}</p>;
}

function SignalClock() {
  const panel = usePanel();
  const text = useDerived(() => clockText(signalSeconds(panel.snapshot.value)));
  return <span class="clock-time">{text}</span>;
}

function Graph() {
  const panel = usePanel();
  return <HistoryGraph samples={panel.history.value.samples} />;
}

function Metrics() {
  const panel = usePanel();
  const list = useDerived(() => metrics(panel.snapshot.value, panel.video.value));
  return (
    <div class="metrics">
      {list.map((m) => (
        <div class="metric" key={m.label}>
          <span class="metric-label">{m.label}</span>
          <span class="metric-value">
            <span class={`num${m.warning ? " warn" : ""}`}>{m.value}</span>
            <span class="unit">{m.unit}</span>
          </span>
          <span class="metric-caption">{m.caption}</span>
        </div>
      ))}
    </div>
  );
}

function MasterMeter() {
  const panel = usePanel();
  const s = panel.snapshot.value;
  const watched = watchedOutputs(s, panel.video.value);
  return (
    <Meter title="Pico de salida" readings={watched.map((w) => audioReading(w.port, s.now))} muted={false} scale />
  );
}

function Health() {
  const panel = usePanel();
  const items = useDerived(() => health(panel.snapshot.value, panel.video.value, panel.busy.value));
  return (
    <ul class="health">
      {items.map((h) => (
        <li key={h.label} class={h.good ? "good" : ""}>
          <span class="dot" aria-hidden="true">
            ●
          </span>
          <span class="health-label">{h.label}</span>
          <span class="health-text">{h.text}</span>
        </li>
      ))}
    </ul>
  );
}

function Notice() {
  const panel = usePanel();
  const note = useDerived(() => notice(panel.snapshot.value, panel.video.value));
  return note ? <p class="notice">{note}</p> : null;
}

export function Monitor() {
  return (
    <section class="monitor glass" aria-label="Control de emisión">
      <div class="monitor-top">
        <div class="headline-box">
          <h2 class="small-title">CONTROL DE EMISIÓN</h2>
          <Headline />
          <LiveCount />
        </div>
        <div class="clock">
          <span class="clock-label">Tiempo de señal</span>
          <SignalClock />
        </div>
        <div class="graph">
          <Graph />
        </div>
        <TransmitButton />
      </div>
      <Metrics />
      <div class="strip">
        <TrackStrip />
        <div class="master">
          <MasterMeter />
        </div>
      </div>
      <Health />
      <Notice />
    </section>
  );
}
