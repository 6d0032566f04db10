import { usePanel } from "../context";
import { LEVELS, countText, entryText, filtered, type Filter } from "../logic/telemetry";

export function Telemetry() {
  const panel = usePanel();
  const list = panel.telemetry.value;
  const shown = filtered(list, panel.filter.value);
  return (
    <details class="telemetry glass">
      <summary>{`Telemetría　·　${countText(list.length)}`}</summary>
      <label class="filter">
        <span>Nivel</span>
        <select
          aria-label="Nivel de telemetría"
          value={panel.filter.value}
          onChange={(e) => (panel.filter.value = (e.currentTarget as HTMLSelectElement).value as Filter)}
        >
          {LEVELS.map((l) => (
            <option value={l} key={l}>
              {l}
            </option>
          ))}
        </select>
      </label>
      <ol class="log" aria-label="Eventos">
        {shown.map((e) => (
          <li key={e.id} class={`lvl-${e.level}`}>
            {entryText(e)}
          </li>
        ))}
      </ol>
    </details>
  );
}
