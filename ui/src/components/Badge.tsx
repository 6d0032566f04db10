import { CUSTOM_INDEX, KEYS } from "../logic/tables";

// A destination's mark: its image, or the arrow badge of the custom server.
export function Badge({ index }: { index: number }) {
  if (index === CUSTOM_INDEX)
    return (
      <span class="badge badge-custom" aria-hidden="true">
        ↗
      </span>
    );
  return <img class="badge" src={`/${KEYS[index]}.svg`} width={23} height={23} alt="" />;
}
