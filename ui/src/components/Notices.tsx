import { usePanel } from "../context";
import { messageFor } from "../logic/messages";
import { OBS_INDEX } from "../logic/tables";

export function ObsHint() {
  const panel = usePanel();
  if (panel.offlineNow.value || panel.obsNow.value || panel.inputNow.value) return null;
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
  const panel = usePanel();
  // Offline, nothing is known about the signal: the offline notice says so.
  if (!panel.armedNow.value || panel.inputNow.value || panel.offlineNow.value) return null;
  return (
    <div class="alert waiting" role="alert">
      Esperando señal de OBS. Todavía no se está enviando video a los destinos.
    </div>
  );
}

export function MessageLine() {
  const panel = usePanel();
  const fault = panel.faultNow.value;
  const text = panel.message.value || (fault ? messageFor(fault) : "");
  return (
    <div class="message-slot" role="alert">
      {text ? <p class="message">{text}</p> : null}
    </div>
  );
}
