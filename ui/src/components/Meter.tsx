import { useLayoutEffect, useRef } from "preact/hooks";

import { meter, type Reading } from "../logic/derive";
import { moveFill } from "./meterFill";

const SCALE = ["−60", "−45", "−30", "−15", "0 dBFS"];

// A level bar from −60 to 0 dBFS. The fill moves by transform only (see
// meterFill), so a new level every 150 ms costs no layout.
export function Meter(props: { title: string; readings: readonly (Reading | undefined)[]; muted: boolean; scale?: boolean }) {
  const view = meter(props.readings, props.muted);
  const fill = useRef<HTMLDivElement>(null);
  const fraction = view.fill / 100;
  useLayoutEffect(() => {
    if (fill.current) moveFill(fill.current, fraction);
  }, [fraction]);
  const cls = `meter${view.highlighted ? " on" : ""}${view.warning ? " warn" : ""}`;
  return (
    <div class={cls}>
      <div class="meter-head">
        <span class="meter-title">{props.title}</span>
        <span class="meter-readout">{view.readout}</span>
      </div>
      <div
        class="meter-bar"
        role="meter"
        aria-label="Nivel de salida"
        aria-valuemin={-60}
        aria-valuemax={0}
        aria-valuenow={view.ariaValue}
        aria-valuetext={view.readout}
      >
        <div class="meter-fill" ref={fill} />
      </div>
      {props.scale ? (
        <div class="meter-scale" aria-hidden="true">
          {SCALE.map((t) => (
            <span key={t}>{t}</span>
          ))}
        </div>
      ) : null}
    </div>
  );
}
