import { usePanel } from "../context";
import { FOLLOW_LINE, followState } from "../logic/follow";
import { useDerived } from "./derived";

// The "Seguir a OBS" switch beside the transmit area, with what it does and
// what it is doing now.
export function FollowObs() {
  const panel = usePanel();
  const on = panel.followNow.value;
  const state = useDerived(() => followState(panel.snapshot.value));
  return (
    <div class="follow">
      <label class="follow-switch">
        <input
          type="checkbox"
          role="switch"
          checked={on}
          disabled={panel.followWorking.value || panel.offlineNow.value}
          onChange={(e) => void panel.setFollow((e.currentTarget as HTMLInputElement).checked)}
        />
        <span>Seguir a OBS</span>
      </label>
      <span class="follow-line">{FOLLOW_LINE}</span>
      {state.text ? (
        <span class={`follow-state${state.warning ? " warn" : ""}`} role="status">
          {state.text}
        </span>
      ) : null}
    </div>
  );
}
