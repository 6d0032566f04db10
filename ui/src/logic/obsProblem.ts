// Why OBS is out of reach. Commands fail with the plain "OBS"; every attempt
// to reach OBS leaves in the status key `obsProblem` why it failed (its code,
// or a finer reason where OBS's answer told one), null once identified.
import { messageFor } from "./messages";
import type { Snapshot } from "./snapshot";

export const OBS_NOT_SET_UP = "OBS aún no está configurado: escribe su contraseña y pulsa «Autoconfigurar OBS».";

// The reasons finer than "OBS" (status values, never a command's code).
const REASONS: Readonly<Record<string, string>> = {
  OBS_PORT: "OBS no responde en el puerto 4455 (¿está abierto y con el servidor WebSocket activado?)",
  OBS_PASSWORD: "Contraseña de OBS incorrecta",
  OBS_VERSION: "La versión de obs-websocket de OBS no es compatible",
};

function reasonText(s: Snapshot | undefined): string | undefined {
  const p = s?.obsProblem;
  return typeof p === "string" && Object.prototype.hasOwnProperty.call(REASONS, p) ? REASONS[p] : undefined;
}

// A command's failure as the producer reads it: "OBS" in the finer words of
// `s` (a status read right after the failure) when it knows why.
export function obsFailureText(code: unknown, s: Snapshot | undefined): string {
  return (code === "OBS" ? reasonText(s) : undefined) ?? messageFor(code);
}

// Empty while OBS is connected, the panel is offline or nothing is known.
export function obsProblemText(s: Snapshot): string {
  if (s.obs === true || s.offline === true || typeof s.obsProblem !== "string") return "";
  if (s.obsProblem === "EMPTY") return OBS_NOT_SET_UP;
  return reasonText(s) ?? messageFor(s.obsProblem);
}
