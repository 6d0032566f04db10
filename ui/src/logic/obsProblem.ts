// Why OBS is out of reach, from the monitor's last attempt (`obsProblem`).
import { messageFor } from "./messages";
import type { Snapshot } from "./snapshot";

export const OBS_NOT_SET_UP = "OBS aún no está configurado: escribe su contraseña y pulsa «Autoconfigurar OBS».";

// Empty while OBS is connected, the panel is offline or nothing is known.
export function obsProblemText(s: Snapshot): string {
  if (s.obs === true || s.offline === true || typeof s.obsProblem !== "string") return "";
  return s.obsProblem === "EMPTY" ? OBS_NOT_SET_UP : messageFor(s.obsProblem);
}
