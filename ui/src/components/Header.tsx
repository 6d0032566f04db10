import { usePanel } from "../context";
import { OBS_INDEX, VERSION } from "../logic/tables";
import { Indicator } from "./Indicator";

export function Header() {
  const panel = usePanel();
  return (
    <header class="top">
      <img class="product" src="/product.svg" width={48} height={48} alt="TOLVANE" />
      <h1>VARNEK RELAYDECK</h1>
      <span class="version">v{VERSION}</span>
      <div class="top-right">
        <button
          type="button"
          class="obs-button"
          disabled={panel.busy.value}
          onClick={() => (panel.dialog.value = OBS_INDEX)}
        >
          <img src="/obsstudio.svg" width={18} height={18} alt="" />
          <Indicator lit={panel.obsNow.value} label="OBS · 4455" />
          <span aria-hidden="true">⚙</span>
        </button>
        <Indicator lit={panel.rtmpNow.value} label="RTMP · 1935" class="rtmp" />
      </div>
    </header>
  );
}
