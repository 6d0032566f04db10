// The one way the page reaches the backend. In the native window the shell
// injects `window.__relaydeck.invoke` before the page runs; in a browser
// (headless mode) the loopback bridge is reached with the token that came in
// the address fragment, and the same `invoke` is installed for the update
// script. Either way a call resolves with the command's JSON result and
// rejects with a string: the backend's code or the IPC layer's own text.

export type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

declare global {
  interface Window {
    __relaydeck?: { invoke?: Invoke };
  }
}

export const TOKEN_KEY = "relaydeck-token";

// Takes the token from `#token=...` (kept for this tab so a reload still
// works) and removes the fragment from the address bar.
export function takeToken(loc: Location, storage: Storage, history: History): string {
  const fromHash = new URLSearchParams(loc.hash.slice(1)).get("token");
  if (fromHash) {
    try {
      storage.setItem(TOKEN_KEY, fromHash);
    } catch {
      // storage refused (private mode): the token still works for this page
    }
  }
  if (loc.hash) history.replaceState(history.state, "", loc.pathname + loc.search);
  if (fromHash) return fromHash;
  try {
    return storage.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

const asText = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export function bridgeInvoke(token: string, fetcher: typeof fetch = fetch): Invoke {
  return async (name, args = {}) => {
    let reply: Response;
    try {
      reply = await fetcher(`/ipc/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify(args),
        cache: "no-store",
      });
    } catch (e) {
      throw asText(e);
    }
    let body: unknown;
    try {
      body = await reply.json();
    } catch {
      throw `HTTP ${reply.status}`;
    }
    if (reply.status === 200) return body;
    throw typeof body === "string" ? body : `HTTP ${reply.status}`;
  };
}

// The window's own bridge when present, else the loopback bridge (installed
// on `window.__relaydeck` so /updates.js finds it).
export function connect(win: Window = window): Invoke {
  const injected = win.__relaydeck?.invoke;
  if (typeof injected === "function") {
    return (name, args = {}) =>
      Promise.resolve()
        .then(() => injected(name, args))
        .catch((e: unknown) => {
          throw asText(e);
        });
  }
  const invoke = bridgeInvoke(takeToken(win.location, win.sessionStorage, win.history), win.fetch.bind(win));
  win.__relaydeck = { ...(win.__relaydeck ?? {}), invoke };
  return invoke;
}
