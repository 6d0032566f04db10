import { usePanel } from "../context";
import { audioReading, cardPort, cardStatus, type CardStatus } from "../logic/derive";
import type { Port, Snapshot } from "../logic/snapshot";
import type { Panel } from "../store";
import { AUDIO_TREATMENTS, CUSTOM_INDEX, KEYS, NAMES, NO_AUDIO, VIDEO_OPTIONS } from "../logic/tables";
import { Badge } from "./Badge";
import { DiagnosisLine } from "./DiagnosisLine";
import { Indicator } from "./Indicator";
import { Meter } from "./Meter";
import { useDerived } from "./derived";

// A failing destination does not claim its server was validated.
const VALIDATED = "Clave guardada · servidor TLS validado";

function accountLine(a: { email?: unknown; title?: unknown; status?: unknown }, failing: boolean): string {
  return [a.email, a.title, failing && a.status === VALIDATED ? undefined : a.status]
    .filter((v) => typeof v === "string" && v !== "")
    .join(" · ");
}

// The port entry a card shows. The whole snapshot is read only while the card
// can show one, so an idle card's parts do not re-render on every poll.
function livePort(panel: Panel, index: number): { s: Snapshot | undefined; port: Port | undefined; chosen: boolean } {
  const chosen = (panel.video.value[index] ?? 0) !== 0;
  const s = panel.inputNow.value && chosen ? panel.snapshot.value : undefined;
  return { s, port: s ? cardPort(s, index, chosen) : undefined, chosen };
}

function statusOf(panel: Panel, index: number): CardStatus {
  const { s, port, chosen } = livePort(panel, index);
  return cardStatus(port, chosen, s?.[`issue${index}`], s?.now);
}

// The parts of a card that follow the poll; the rest of the card renders only
// when the choices, the accounts or the lit state change.
function CardState({ index }: { index: number }) {
  const panel = usePanel();
  const status = useDerived(() => {
    const { lit, failing, label, transport, issue, retry } = statusOf(panel, index);
    return { lit, failing, label, transport, issue, retry };
  });
  return (
    <>
      <div class="card-state">
        <Indicator lit={status.lit} label={status.label} class={status.failing ? "failing" : undefined} />
        <span class="transport">{status.transport}</span>
      </div>
      {status.failing ? (
        <p class="card-issue">{[status.issue, status.retry].filter((t) => t !== "").join(" · ")}</p>
      ) : null}
    </>
  );
}

function CardMeter({ index }: { index: number }) {
  const panel = usePanel();
  const { s, port } = livePort(panel, index);
  return <Meter title="Audio" readings={[audioReading(port, s?.now)]} muted={panel.audio.value[index] === NO_AUDIO} />;
}

function CardFigures({ index }: { index: number }) {
  const panel = usePanel();
  const figures = useDerived(() => {
    const { rate, lost } = statusOf(panel, index);
    return { rate, lost };
  });
  return (
    <>
      <span class="figure">{figures.rate}</span>
      <span class="figure">{figures.lost}</span>
    </>
  );
}

export function Card({ index }: { index: number }) {
  const panel = usePanel();
  const busy = panel.busy.value;
  const armed = panel.armed;
  const choice = panel.video.value[index] ?? 0;
  const chosen = choice !== 0;
  const audio = panel.audio.value[index] ?? 0;
  const name = NAMES[index] ?? "";
  const { lit, failing } = useDerived(() => {
    const { lit: on, failing: down } = statusOf(panel, index);
    return { lit: on, failing: down };
  });
  // After a restart the panel knows no account, but the backend knows the key is stored.
  const account =
    panel.accounts.value.get(index) ?? (panel.storedNow.value[index] === "1" ? { status: "Clave guardada" } : undefined);
  const line = account ? accountLine(account, failing) : "";
  const lockedWhileLive = busy || (chosen && armed);
  return (
    <article
      class={`card ${KEYS[index]}${chosen ? " chosen" : ""}${lit ? " live" : ""}${failing ? " failing" : ""}`}
      aria-label={name}
    >
      <div class="card-head">
        <Badge index={index} />
        <h3>{name}</h3>
        <button
          type="button"
          class="account"
          aria-label={`Conectar ${name}`}
          disabled={lockedWhileLive}
          onClick={() => void panel.connectAccount(index)}
        >
          {index === CUSTOM_INDEX ? "Configurar" : "Conectar ↗"}
        </button>
        <button
          type="button"
          role="switch"
          class="switch"
          aria-checked={chosen}
          aria-label={name}
          disabled={busy || (panel.single.value && armed)}
          onClick={() => void panel.choose(index, chosen ? 0 : panel.switchOnVideo(index))}
        >
          <span class="knob" aria-hidden="true" />
        </button>
      </div>
      <CardState index={index} />
      <DiagnosisLine index={index} />
      <div class="card-selects">
        <label>
          <span>Video</span>
          <select
            aria-label={`Video ${name}`}
            disabled={busy || !chosen}
            value={String(choice || panel.switchOnVideo(index))}
            onChange={(e) => void panel.choose(index, Number((e.currentTarget as HTMLSelectElement).value))}
          >
            {VIDEO_OPTIONS.map((o) => (
              <option value={String(o.value)} key={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>Audio</span>
          <select
            aria-label={`Audio ${name}`}
            disabled={lockedWhileLive}
            value={String(audio)}
            onChange={(e) => panel.setAudio(index, Number((e.currentTarget as HTMLSelectElement).value))}
          >
            {AUDIO_TREATMENTS.map((t, a) => (
              <option value={String(a)} key={t}>
                {t}
              </option>
            ))}
          </select>
        </label>
      </div>
      <CardMeter index={index} />
      <div class="card-foot">
        <CardFigures index={index} />
        <button type="button" disabled={lockedWhileLive} onClick={() => (panel.dialog.value = index)}>
          Ajustes
        </button>
      </div>
      {line ? <p class="account-line">{line}</p> : null}
    </article>
  );
}
