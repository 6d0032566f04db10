import { useEffect, useRef } from "preact/hooks";

import { usePanel } from "../context";
import { configureProblem, signInProblem, type FieldProblem } from "../logic/safety";
import { CUSTOM_INDEX, DEFAULT_SERVERS, FACEBOOK, NAMES, OBS_INDEX, YOUTUBE } from "../logic/tables";
import type { Panel } from "../store";
import { Badge } from "./Badge";
import { LocalKeyBlock } from "./LocalKey";
import { ObsProblem } from "./ObsProblem";
import { useDerived } from "./derived";

const field = (form: HTMLFormElement, name: string): string => {
  const v = new FormData(form).get(name);
  return typeof v === "string" ? v : "";
};

// The panel's own check of a form (never the browser's bubble): the message
// in the dialog, the field marked and focused. True when the form may go.
function passes(panel: Panel, form: HTMLFormElement, problem: FieldProblem | undefined): boolean {
  for (const el of Array.from(form.querySelectorAll("[aria-invalid]"))) el.removeAttribute("aria-invalid");
  if (!problem) return true;
  panel.message.value = problem.text;
  const input = form.querySelector<HTMLInputElement>(`[name="${problem.field}"]`);
  input?.setAttribute("aria-invalid", "true");
  input?.focus();
  return false;
}

function SignInForm({ index }: { index: number }) {
  const panel = usePanel();
  const busy = panel.busy.value;
  const google = index === YOUTUBE;
  const waiting = busy && panel.signingIn.value === index;
  return (
    <form
      class="signin"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        const form = e.currentTarget as HTMLFormElement;
        const client = google ? "" : field(form, "client");
        if (!passes(panel, form, signInProblem(!google, client))) return;
        void panel.signIn(index, client, field(form, "secret"));
      }}
    >
      {google ? (
        <details>
          <summary>Configuración avanzada</summary>
          <label>
            <span>Secreto de escritorio · solo para la primera configuración</span>
            <input type="password" name="secret" autocomplete="off" />
          </label>
        </details>
      ) : (
        <>
          <label>
            <span>ID del cliente OAuth</span>
            <input type="text" name="client" required autocomplete="off" />
          </label>
          <label>
            <span>Secreto de la aplicación</span>
            <input type="password" name="secret" autocomplete="off" />
          </label>
        </>
      )}
      <div class="form-buttons">
        <button type="submit" class="primary" disabled={busy}>
          {busy ? "Esperando…" : google ? "Continuar con Google" : "Vincular Facebook"}
        </button>
        {waiting ? (
          <button type="button" onClick={() => void panel.cancelSignIn()}>
            Cancelar
          </button>
        ) : null}
      </div>
      <p class="small">
        Si hay varias emisiones, introduce la URL y la clave manualmente. Verifica el título antes de transmitir.
      </p>
    </form>
  );
}

// The server field shows the server the backend has stored for this
// destination (the URL only; keys never leave the backend), else the
// default, and follows the backend until the producer edits it (a dialog
// opened right after a save gets the stored server with the next poll).
// The dialog's body is keyed by its index, so `index` never changes here.
function ServerField({ index }: { index: number }) {
  const panel = usePanel();
  const stored = useDerived(() => {
    const url = panel.snapshot.value.servers?.[String(index)];
    return typeof url === "string" ? url : "";
  });
  const shown = stored || (DEFAULT_SERVERS[index] ?? "");
  const ref = useRef<HTMLInputElement>(null);
  const edited = useRef(false);
  useEffect(() => {
    if (ref.current && !edited.current) ref.current.value = shown;
  }, [shown]);
  return (
    <label>
      <span>Servidor RTMPS</span>
      <input
        ref={ref}
        type="text"
        name="url"
        required
        defaultValue={shown}
        placeholder="rtmps://servidor:443/live"
        autocomplete="off"
        spellcheck={false}
        onInput={() => (edited.current = true)}
      />
    </label>
  );
}

function ConfigureForm({ index }: { index: number }) {
  const panel = usePanel();
  const busy = panel.busy.value;
  const obs = index === OBS_INDEX;
  return (
    <form
      class="configure"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        const form = e.currentTarget as HTMLFormElement;
        const url = obs ? "" : field(form, "url");
        const key = field(form, "key");
        if (!passes(panel, form, configureProblem(obs, url, key))) return;
        void panel.configure(index, url, key);
      }}
    >
      {obs ? (
        <p class="small">
          Activa WebSocket con autenticación en el puerto 4455. Al guardar se reemplazará el servicio de emisión de OBS
          por la entrada local de VARNEK RELAYDECK.
        </p>
      ) : (
        <ServerField index={index} />
      )}
      <label>
        <span>{obs ? "Contraseña de OBS" : "Clave de emisión"}</span>
        <input type="password" name="key" required autocomplete="off" />
      </label>
      <div class="form-buttons">
        <button type="submit" class="primary" disabled={busy}>
          {obs ? "Autoconfigurar OBS" : "Validar y guardar"}
        </button>
        <button type="button" disabled={busy} onClick={() => (panel.dialog.value = -1)}>
          Cerrar
        </button>
      </div>
    </form>
  );
}

const FOCUSABLE = "button:not([disabled]), input:not([disabled]), select:not([disabled]), summary, [tabindex]:not([tabindex='-1'])";

function DialogBody({ index }: { index: number }) {
  const panel = usePanel();
  const busy = panel.busy.value;
  const name = NAMES[index] ?? "";
  return (
    <>
      <div class="dialog-head">
        <Badge index={index} />
        <h2 id="settings-title">{name}</h2>
        {panel.armed ? (
          <button type="button" class="stop" onClick={() => void panel.requestStop("dialog")}>
            Detener emisión
          </button>
        ) : null}
        <button
          type="button"
          class="close"
          aria-label="Cerrar ajustes"
          disabled={busy}
          onClick={() => (panel.dialog.value = -1)}
        >
          ×
        </button>
      </div>
      {index <= 6 ? (
        <div class="dialog-note">
          <p class="small">
            {index === YOUTUBE
              ? "Autoriza tu cuenta de Google en el navegador."
              : "Inicia sesión en el sitio oficial y copia el servidor RTMPS y la clave de emisión. Abrir el sitio no vincula automáticamente la cuenta."}
          </p>
          <button type="button" class="link" onClick={() => void panel.portal(index)}>
            {`Abrir ${name} ↗`}
          </button>
        </div>
      ) : index === CUSTOM_INDEX ? (
        <p class="small dialog-note">Usa un servidor RTMPS de confianza en el puerto 443.</p>
      ) : null}
      {panel.dialogMessage.value ? (
        <p class="message" role="alert">
          {panel.dialogMessage.value}
        </p>
      ) : null}
      {index === OBS_INDEX ? <ObsProblem /> : null}
      {index === YOUTUBE || index === FACEBOOK ? <SignInForm index={index} /> : null}
      <ConfigureForm index={index} />
      {index === OBS_INDEX ? <LocalKeyBlock /> : null}
    </>
  );
}

// A modal over the page: the rest of the page is inert while it is open, Tab
// stays inside it and Escape closes it (unless an action is running).
export function SettingsDialog() {
  const panel = usePanel();
  const index = panel.dialog.value;
  const ref = useRef<HTMLDialogElement>(null);
  const opener = useRef<Element | null>(null);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (index >= 0 && !el.open) {
      opener.current = document.activeElement;
      el.showModal();
      const first = el.querySelector<HTMLElement>("input:not([type=hidden]), select, button.primary");
      first?.focus();
    } else if (index < 0 && el.open) {
      el.close();
      if (opener.current instanceof HTMLElement && opener.current.isConnected) opener.current.focus();
    }
  }, [index]);

  return (
    <dialog
      ref={ref}
      class="settings glass"
      aria-labelledby="settings-title"
      onCancel={(e) => {
        e.preventDefault();
        if (!panel.busy.value) panel.dialog.value = -1;
      }}
      onClose={() => {
        if (panel.dialog.value >= 0) panel.dialog.value = -1;
      }}
      onKeyDown={(e) => {
        if (e.key !== "Tab" || !ref.current) return;
        const items = Array.from(ref.current.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
          (el) => el.offsetParent !== null || el === document.activeElement,
        );
        if (items.length === 0) return;
        const first = items[0]!;
        const last = items[items.length - 1]!;
        if (e.shiftKey && document.activeElement === first) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && document.activeElement === last) {
          e.preventDefault();
          first.focus();
        }
      }}
    >
      {index >= 0 ? <DialogBody index={index} key={index} /> : null}
    </dialog>
  );
}
