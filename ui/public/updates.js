// The update check: a floating button that checks the maker's signed update
// catalogue (at load, every 6 hours and when the network comes back, or on a
// click) and, on a click, hands over to `suite_update`, which downloads,
// verifies and starts the installer.
//
// A plain script apart from the panel: no framework, no imports. The build
// fills in the update settings (endpoints and verification key) where it
// embeds this file; without them every check fails.
(function updates() {
  "use strict";

  // One button per page, even if the script runs twice.
  if (window.__tvUpdates) return;
  window.__tvUpdates = true;

  const SETTINGS = /* update settings, filled in when embedded */ null;

  const OWN_BUILD = SETTINGS ? SETTINGS.build : Infinity;
  const CHECK_EVERY_MS = 21600000;
  const CATALOGUE_LIMIT_MS = 8000;
  const TEXT = {
    idle: "Actualizaciones",
    offer: "Actualizar ahora · ",
    working: "Descargando y verificando…",
    latest: "Tienes la versión más reciente del catálogo.",
    unverified: "No se pudo verificar el catálogo. Comprueba la dirección, la firma y la conexión.",
    opened: "Instalador abierto. Guarda tu trabajo y cierra ambas aplicaciones antes de continuar.",
    busy: "Espera a que finalice el trabajo activo.",
    failed: "No se pudo preparar la actualización. Comprueba Internet e inténtalo de nuevo.",
    close: "Cerrar",
  };
  const FONT = 'system-ui, -apple-system, "Segoe UI", Roboto, sans-serif';

  const userAgent = navigator.userAgent;
  const system = /windows/i.test(userAgent)
    ? "windows"
    : /linux/i.test(userAgent) && !/android/i.test(userAgent)
      ? "linux"
      : "macos";
  const PRODUCT = "suite-" + system;

  const button = document.createElement("button");
  button.type = "button";
  button.textContent = TEXT.idle;
  Object.assign(button.style, {
    position: "fixed",
    bottom: "8px",
    right: "12px",
    zIndex: "98",
    background: "#192332",
    color: "#bcc3ca",
    border: "1px solid #444b53",
    borderRadius: "8px",
    font: "12px " + FONT,
    padding: "5px 10px",
    cursor: "pointer",
    // The page's own button styles must not animate or dim this one.
    transition: "none",
    opacity: "1",
  });
  document.body.appendChild(button);

  function showIdle() {
    button.textContent = TEXT.idle;
    button.style.background = "#192332";
    button.style.color = "#bcc3ca";
  }
  function showOffer(version) {
    button.textContent = TEXT.offer + version;
    button.style.background = "#254783";
    button.style.color = "#ffffff";
  }

  // A modal message with one "Cerrar" button; Escape closes it too, and a
  // closed message leaves the page.
  function showMessage(text) {
    const dialog = document.createElement("dialog");
    Object.assign(dialog.style, {
      boxSizing: "border-box",
      width: "auto",
      maxWidth: "min(440px, 92vw)",
      margin: "auto",
      background: "#191c20",
      color: "#ffffff",
      font: "15px " + FONT,
      padding: "22px",
      border: "1px solid #444b53",
      borderRadius: "16px",
      overflowWrap: "anywhere",
      wordBreak: "break-word",
    });
    const message = document.createElement("p");
    message.textContent = text;
    message.style.margin = "0 0 16px";
    const close = document.createElement("button");
    close.type = "button";
    close.textContent = TEXT.close;
    Object.assign(close.style, {
      background: "#254783",
      color: "#ffffff",
      padding: "10px",
      borderRadius: "8px",
      border: "none",
      font: "inherit",
      cursor: "pointer",
    });
    dialog.append(message, close);

    const dismiss = () => {
      if (!dialog.isConnected) return;
      if (dialog.open) dialog.close();
      dialog.remove();
    };
    close.addEventListener("click", dismiss);
    dialog.addEventListener("cancel", (event) => {
      event.preventDefault();
      dismiss();
    });
    dialog.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        dismiss();
      }
    });
    dialog.addEventListener("close", dismiss);
    document.body.appendChild(dialog);
    dialog.showModal();
    close.focus();
  }

  // The catalogue endpoint must be plain HTTPS, without user name or password.
  function catalogueUrl() {
    if (!SETTINGS || typeof SETTINGS.catalogue !== "string") return null;
    let url;
    try {
      url = new URL(SETTINGS.catalogue);
    } catch {
      return null;
    }
    if (url.protocol !== "https:" || url.username !== "" || url.password !== "") return null;
    return url;
  }

  const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
  function base64Bytes(text) {
    if (typeof text !== "string" || !BASE64.test(text)) throw new Error("base64");
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let k = 0; k < binary.length; k++) bytes[k] = binary.charCodeAt(k);
    return bytes;
  }

  // The entry of this product from a verified, unexpired catalogue, or null.
  async function verifiedEntry() {
    const url = catalogueUrl();
    if (!url) return null;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), CATALOGUE_LIMIT_MS);
    try {
      const response = await fetch(url.href, {
        method: "GET",
        redirect: "error",
        cache: "no-store",
        credentials: "omit",
        referrer: "",
        referrerPolicy: "no-referrer",
        signal: abort.signal,
      });
      if (response.status < 200 || response.status > 299) return null;
      const catalogue = await response.json();
      if (catalogue === null || typeof catalogue !== "object") return null;
      const payload = base64Bytes(catalogue.payload);
      const signature = base64Bytes(catalogue.signature);
      const key = await crypto.subtle.importKey(
        "jwk",
        { kty: "EC", crv: "P-256", x: SETTINGS.key.x, y: SETTINGS.key.y, ext: true },
        { name: "ECDSA", namedCurve: "P-256" },
        false,
        ["verify"],
      );
      const valid = await crypto.subtle.verify({ name: "ECDSA", hash: "SHA-256" }, key, signature, payload);
      if (!valid) return null;

      const body = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(payload));
      if (body === null || typeof body !== "object") return null;
      const products = body.products;
      if (products === null || typeof products !== "object") return null;
      if (!Object.prototype.hasOwnProperty.call(products, PRODUCT)) return null;
      const entry = products[PRODUCT];
      if (entry === null || typeof entry !== "object") return null;
      if (!Number.isSafeInteger(entry.build)) return null;
      if (typeof body.expires !== "number" || !Number.isFinite(body.expires)) return null;
      if (!(Date.now() < body.expires)) return null;
      return entry;
    } catch {
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  // The same command bridge as the panel's, looked up at call time: the
  // window's injected one, else the browser bridge with this tab's token.
  async function invoke(name, args) {
    const bridge = window.__relaydeck;
    if (bridge && typeof bridge.invoke === "function") return bridge.invoke(name, args);
    const token = sessionStorage.getItem("relaydeck-token") || "";
    const reply = await fetch("/ipc/" + name, {
      method: "POST",
      headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
      body: JSON.stringify(args),
    });
    if (reply.status === 200) return reply.json();
    let reason = "HTTP " + reply.status;
    try {
      const value = await reply.json();
      if (typeof value === "string") reason = value;
    } catch {
      // not JSON: keep the status text
    }
    throw reason;
  }

  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  async function install(version) {
    button.disabled = true;
    button.textContent = TEXT.working;
    try {
      await invoke("suite_update", {});
      showMessage(TEXT.opened);
    } catch (error) {
      showMessage(errorText(error).includes("BUSY") ? TEXT.busy : TEXT.failed);
    } finally {
      button.disabled = false;
      showOffer(version);
    }
  }

  // Checks never overlap: a request while one runs is dropped, not queued.
  let running = false;
  async function check(manual) {
    if (running) return;
    running = true;
    try {
      const entry = await verifiedEntry();
      if (!entry) {
        if (manual) showMessage(TEXT.unverified);
        return;
      }
      if (entry.build > OWN_BUILD) {
        const version = typeof entry.version === "string" ? entry.version : String(entry.version ?? "");
        showOffer(version);
        if (manual) await install(version);
      } else {
        showIdle();
        if (manual) showMessage(TEXT.latest);
      }
    } finally {
      running = false;
    }
  }

  button.addEventListener("click", () => check(true));
  window.addEventListener("online", () => check(false));
  setInterval(() => check(false), CHECK_EVERY_MS);
  check(false);
})();
