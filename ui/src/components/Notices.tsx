import { usePanel } from "../context";
import { messageFor } from "../logic/messages";
import { OBS_INDEX } from "../logic/tables";

export function ObsHint() {
  const panel = usePanel();
  const s = panel.snapshot.value;
  if (s.offline === true || s.obs === true || s.input === true) return null;
  return (
    <div class="hint">
      <p>
        Sin señal de OBS. Abre OBS Studio y activa el servidor WebSocket con contraseña en Herramientas → Ajustes del
        servidor WebSocket (puerto 4455). Usa un perfil separado para Varnek.{" "}
      </p>
      <button type="button" onClick={() => (panel.dialog.value = OBS_INDEX)}>
        Configurar OBS
      </button>
    </div>
  );
}

export function WaitingAlert() {
  const s = usePanel().snapshot.value;
  // Offline, nothing is known about the signal: the offline notice says so.
  if (s.armed !== true || s.input === true || s.offline === true) return null;
  return (
    <div class="alert waiting" role="alert">
      Esperando señal de OBS. Todavía no se está enviando video a los destinos.
    </div>
  );
}

export function MessageLine() {
  const panel = usePanel();
  const fault = panel.snapshot.value.fault;
  const text = panel.message.value || (typeof fault === "string" && fault ? messageFor(fault) : "");
  return (
    <div class="message-slot" role="alert">
      {text ? <p class="message">{text}</p> : null}
    </div>
  );
}
