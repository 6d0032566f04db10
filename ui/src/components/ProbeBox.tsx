import { usePanel } from "../context";
import { portOf } from "../logic/snapshot";
import { DESTINATIONS, LIVE, NAMES, YOUTUBE } from "../logic/tables";
import { eventTime } from "../logic/time";
import type { YtEvent } from "../store";
import { ObsWarnings } from "./ObsWarnings";

function eventText(e: YtEvent): string {
  return `${e.title ?? ""} · ${eventTime(e.time)} · ${e.privacy ?? ""}`;
}

function EventSelector() {
  const panel = usePanel();
  const account = panel.accounts.value.get(YOUTUBE);
  const events = account?.events;
  if (!Array.isArray(events) || events.length === 0) return null;
  const first = panel.eventPending.value ? "Selecciona el evento" : account?.title || "Cambiar evento";
  return (
    <select
      class="events"
      aria-label="Evento de YouTube"
      disabled={panel.busy.value || panel.armed}
      value=""
      onChange={(e) => {
        const el = e.currentTarget as HTMLSelectElement;
        const video = el.value;
        el.value = "";
        if (video) void panel.selectEvent(video);
      }}
    >
      <option value="">{first}</option>
      {events.map((e, k) => (
        <option value={typeof e.video === "string" ? e.video : ""} key={`${String(e.video)}-${k}`}>
          {eventText(e)}
        </option>
      ))}
    </select>
  );
}

function ProbeLines() {
  const panel = usePanel();
  const results = panel.probeResults.value;
  if (results.length === 0) return null;
  const s = panel.snapshot.value;
  const video = panel.video.value;
  return (
    <div class="probe-results">
      <ul>
        {Array.from({ length: DESTINATIONS }, (_, i) => {
          const chosen = !!video[i];
          const port = portOf(s, i);
          const sending = !chosen
            ? "Salida desactivada"
            : port?.state === LIVE
              ? `Enviando ${port.rate ?? 0} kbps`
              : (port?.state ?? "En espera");
          const issue = s[`issue${i}`];
          return (
            <li key={i}>
              <b>{NAMES[i]}</b>
              {` · ${sending} · ${results[i] ?? ""}`}
              {chosen && typeof issue === "string" && issue ? ` · ${issue}` : ""}
            </li>
          );
        })}
      </ul>
      <p class="small">
        La prueba RTMPS comprueba el servidor sin enviar contenido. Pulsa de nuevo para actualizar la recepción.
      </p>
    </div>
  );
}

export function ProbeBox() {
  const panel = usePanel();
  const input = panel.inputNow.value;
  const stalled = panel.stalledNow.value;
  const obsText = input ? (stalled ? "OBS · Video detenido" : "OBS · Entrada activa") : "OBS · Sin entrada de video";
  return (
    <section class="probe glass" aria-label="Comprobación de destinos">
      <div class="probe-row">
        <button type="button" disabled={panel.probing.value} onClick={() => void panel.probe()}>
          {panel.probing.value ? "Comprobando…" : "Comprobar señal · 8 destinos"}
        </button>
        <span class={`probe-obs${input && !stalled ? " good" : ""}`}>{obsText}</span>
        <button type="button" class="link" onClick={() => void panel.portal(YOUTUBE)}>
          YouTube Studio ↗
        </button>
      </div>
      <ObsWarnings />
      <EventSelector />
      {panel.video.value[YOUTUBE] ? (
        <p class="small">
          Si Studio indica «Sin datos», verifica la clave del evento y la salida H.264 y AAC de OBS. Confirma la vista
          previa y la privacidad antes de iniciar el directo en Studio.
        </p>
      ) : null}
      <ProbeLines />
    </section>
  );
}
