// OBS set up by hand: the local ingest's address and key in the OBS dialog,
// and the notice of a publisher refused for a wrong key. The key is asked
// for only when the producer shows, copies or renews it, and lives only in
// this block while the dialog is open.
import { useComputed } from "@preact/signals";
import { useState } from "preact/hooks";

import { usePanel } from "../context";
import { KEY_MASK, LOCAL_SERVER, WRONG_KEY_TEXT, asLocalKey, wrongKeyRecent } from "../logic/localKey";
import { knownMessage } from "../logic/messages";
import { OBS_INDEX } from "../logic/tables";
import "./LocalKey.css";

// The clipboard API where the page may use it, else a selected text field
// (inside the open dialog: the page behind a modal dialog is inert).
async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const field = document.createElement("textarea");
    field.value = text;
    field.setAttribute("readonly", "");
    field.style.position = "fixed";
    field.style.opacity = "0";
    (document.querySelector("dialog[open]") ?? document.body).appendChild(field);
    field.select();
    let done = false;
    try {
      done = document.execCommand("copy");
    } catch {
      done = false;
    }
    field.remove();
    return done;
  }
}

const RENEW_REFUSED = "Detén la emisión y espera a que OBS deje de enviar antes de generar una clave nueva.";

export function LocalKeyBlock() {
  const panel = usePanel();
  const [key, setKey] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [working, setWorking] = useState(false);
  const [note, setNote] = useState("");
  const busy = working || panel.busy.value;
  const refused = useComputed(() => wrongKeyRecent(panel.snapshot.value));

  const fetchKey = async (renew: boolean): Promise<string | null> => {
    setWorking(true);
    setNote("");
    try {
      const answer = asLocalKey(await panel.localKey(renew));
      if (!answer) throw "STATE";
      setKey(answer.key);
      return answer.key;
    } catch (e) {
      setNote(renew && e === "ACTIVE" ? RENEW_REFUSED : (knownMessage(e) ?? "No se pudo leer la clave local."));
      return null;
    } finally {
      setWorking(false);
    }
  };

  const show = async () => {
    if (shown) return setShown(false);
    if ((key ?? (await fetchKey(false))) !== null) setShown(true);
  };
  const copy = async (text: string | null, done: string) => {
    const value = text ?? (await fetchKey(false));
    if (value === null) return;
    setNote((await copyText(value)) ? done : "No se pudo copiar: usa «Mostrar» y cópialo a mano.");
  };
  const renew = async () => {
    setConfirming(false);
    if ((await fetchKey(true)) === null) return;
    setShown(true);
    setNote("Clave nueva guardada. OBS no podrá emitir hasta que lo configures otra vez: pulsa «Autoconfigurar OBS» o copia la clave nueva en OBS.");
    panel.log("Aviso", "Clave local renovada · configura OBS de nuevo");
  };

  return (
    <section class="local-key" aria-labelledby="local-key-title">
      <h3 id="local-key-title">Configurar OBS a mano</h3>
      <p class="small">
        En OBS: Ajustes → Emisión → Servicio «Personalizado…», con este servidor y esta clave de retransmisión.
      </p>
      {refused.value ? (
        <p class="alert" role="alert">
          {WRONG_KEY_TEXT}. Revisa la clave en OBS o pulsa «Autoconfigurar OBS».
        </p>
      ) : null}
      <div class="local-key-row">
        <span class="local-key-label">Servidor</span>
        <code>{LOCAL_SERVER}</code>
        <button type="button" disabled={busy} onClick={() => void copy(LOCAL_SERVER, "Servidor copiado.")}>
          Copiar
        </button>
      </div>
      <div class="local-key-row">
        <span class="local-key-label">Clave de retransmisión</span>
        <code aria-label={shown ? "Clave local" : "Clave local oculta"}>{shown && key ? key : KEY_MASK}</code>
        <button type="button" disabled={busy} aria-pressed={shown} onClick={() => void show()}>
          {shown ? "Ocultar" : "Mostrar"}
        </button>
        <button type="button" disabled={busy} onClick={() => void copy(key, "Clave copiada.")}>
          Copiar
        </button>
      </div>
      {confirming ? (
        <div class="local-key-confirm" role="alertdialog" aria-label="Generar una clave local nueva">
          <p class="small">
            La clave actual dejará de valer: OBS no podrá emitir hasta que lo configures otra vez con la nueva.
          </p>
          <button type="button" class="stop" disabled={busy} onClick={() => void renew()}>
            Generar clave nueva
          </button>
          <button type="button" disabled={busy} onClick={() => setConfirming(false)}>
            Cancelar
          </button>
        </div>
      ) : (
        <button
          type="button"
          class="link"
          disabled={busy || panel.armedNow.value || panel.inputNow.value}
          onClick={() => setConfirming(true)}
        >
          Generar una clave nueva…
        </button>
      )}
      {note ? <p class="small local-key-note">{note}</p> : null}
    </section>
  );
}

// The OBS area's notice while publishers keep being refused for their key.
export function WrongKeyAlert() {
  const panel = usePanel();
  const refused = useComputed(() => wrongKeyRecent(panel.snapshot.value));
  if (!refused.value) return null;
  return (
    <div class="alert wrong-key" role="alert">
      <span>{WRONG_KEY_TEXT}. OBS usa otra clave: vuelve a configurarlo.</span>
      <button type="button" onClick={() => (panel.dialog.value = OBS_INDEX)}>
        Configurar OBS
      </button>
    </div>
  );
}
