import { usePanel } from "../context";
import { chosenCount } from "../logic/derive";
import { chosenIndex } from "../logic/choices";
import { DESTINATIONS, NAMES } from "../logic/tables";

export function ModeBar() {
  const panel = usePanel();
  const locked = panel.busy.value || panel.armed;
  const single = panel.single.value;
  const video = panel.video.value;
  const chosen = chosenIndex(video);
  return (
    <div class="modebar">
      <div class="modes" role="group" aria-label="Modo de emisión">
        <button type="button" aria-pressed={!single} disabled={locked} onClick={() => panel.setSingle(false)}>
          Multiplataforma
        </button>
        <button type="button" aria-pressed={single} disabled={locked} onClick={() => panel.setSingle(true)}>
          Una sola plataforma
        </button>
      </div>
      {single ? (
        <label class="platform">
          <span>Plataforma de destino</span>
          <select
            aria-label="Plataforma de destino"
            disabled={locked}
            value={chosen < 0 ? "-1" : String(chosen)}
            onChange={(e) => {
              const i = Number((e.currentTarget as HTMLSelectElement).value);
              if (i >= 0) panel.selectPlatform(i);
            }}
          >
            <option value="-1" disabled>
              Elige una plataforma
            </option>
            {NAMES.slice(0, DESTINATIONS).map((name, i) => (
              <option value={String(i)} key={name}>
                {name}
              </option>
            ))}
          </select>
        </label>
      ) : (
        <span class="count">{`${chosenCount(video)} de ${DESTINATIONS} destinos`}</span>
      )}
    </div>
  );
}
