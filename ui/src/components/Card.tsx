import { usePanel } from "../context";
import { audioReading, cardPort, cardStatus } from "../logic/derive";
import { AUDIO_TREATMENTS, CUSTOM_INDEX, KEYS, NAMES, NO_AUDIO, VIDEO_OPTIONS, defaultVideo } from "../logic/tables";
import { Badge } from "./Badge";
import { Indicator } from "./Indicator";
import { Meter } from "./Meter";

function accountLine(a: { email?: unknown; title?: unknown; status?: unknown }): string {
  return [a.email, a.title, a.status].filter((v) => typeof v === "string" && v !== "").join(" · ");
}

export function Card({ index }: { index: number }) {
  const panel = usePanel();
  const busy = panel.busy.value;
  const armed = panel.armed;
  const choice = panel.video.value[index] ?? 0;
  const chosen = choice !== 0;
  const audio = panel.audio.value[index] ?? 0;
  const name = NAMES[index] ?? "";
  // The whole snapshot is read only while this card shows a port entry, so an
  // idle card does not re-render on every poll.
  const s = panel.inputNow.value && chosen ? panel.snapshot.value : undefined;
  const port = s ? cardPort(s, index, chosen) : undefined;
  const status = cardStatus(port, chosen);
  const account = panel.accounts.value.get(index);
  const lockedWhileLive = busy || (chosen && armed);
  return (
    <article class={`card ${KEYS[index]}${chosen ? " chosen" : ""}${status.lit ? " live" : ""}`} aria-label={name}>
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
          onClick={() => void panel.choose(index, chosen ? 0 : defaultVideo(index))}
        >
          <span class="knob" aria-hidden="true" />
        </button>
      </div>
      <div class="card-state">
        <Indicator lit={status.lit} label={status.label} />
        <span class="transport">{status.transport}</span>
      </div>
      <div class="card-selects">
        <label>
          <span>Video</span>
          <select
            aria-label={`Video ${name}`}
            disabled={busy || !chosen}
            value={String(choice || defaultVideo(index))}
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
      <Meter title="Audio" readings={[audioReading(port, s?.now)]} muted={audio === NO_AUDIO} />
      <div class="card-foot">
        <span class="figure">{status.rate}</span>
        <span class="figure">{status.lost}</span>
        <button type="button" disabled={lockedWhileLive} onClick={() => (panel.dialog.value = index)}>
          Ajustes
        </button>
      </div>
      {account ? <p class="account-line">{accountLine(account)}</p> : null}
    </article>
  );
}
