import { describe, expect, it } from "vitest";

import { TOKEN_KEY, bridgeInvoke, connect, takeToken } from "../src/invoke";

function memoryStorage(): Storage {
  const m = new Map<string, string>();
  return {
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    getItem: (k) => m.get(k) ?? null,
    key: (i) => [...m.keys()][i] ?? null,
    removeItem: (k) => void m.delete(k),
    setItem: (k, v) => void m.set(k, v),
  };
}

function place(hash: string) {
  const loc = { hash, pathname: "/", search: "" } as Location;
  const replaced: string[] = [];
  const history = {
    state: null,
    replaceState: (_s: unknown, _t: string, url: string) => {
      replaced.push(url);
      loc.hash = "";
    },
  } as unknown as History;
  return { loc, history, replaced };
}

const reply = (status: number, body: unknown) =>
  Promise.resolve(new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } }));

describe("token", () => {
  it("comes from the fragment, is kept for the tab and leaves the address bar", () => {
    const storage = memoryStorage();
    const p = place("#token=abc_DEF-123");
    expect(takeToken(p.loc, storage, p.history)).toBe("abc_DEF-123");
    expect(storage.getItem(TOKEN_KEY)).toBe("abc_DEF-123");
    expect(p.replaced).toEqual(["/"]);
    const reload = place("");
    expect(takeToken(reload.loc, storage, reload.history)).toBe("abc_DEF-123");
    expect(reload.replaced).toEqual([]);
  });
});

describe("loopback bridge", () => {
  it("posts the arguments with the bearer token; 200 is the result, 400's string the rejection", async () => {
    const seen: { url: string; init: RequestInit }[] = [];
    const invoke = bridgeInvoke("tok", ((url: string, init: RequestInit) => {
      seen.push({ url, init });
      return url.endsWith("/plan") ? reply(400, "STALE") : reply(200, { armed: false });
    }) as typeof fetch);
    await expect(invoke("status")).resolves.toEqual({ armed: false });
    await expect(invoke("plan", { action: "stop" })).rejects.toBe("STALE");
    expect(seen[1]?.url).toBe("/ipc/plan");
    expect(seen[1]?.init.method).toBe("POST");
    expect((seen[1]?.init.headers as Record<string, string>).Authorization).toBe("Bearer tok");
    expect(seen[1]?.init.body).toBe('{"action":"stop"}');
  });

  it("a transport failure or another status rejects with a text", async () => {
    const down = bridgeInvoke("tok", (() => Promise.reject(new TypeError("Failed to fetch"))) as typeof fetch);
    await expect(down("status")).rejects.toBe("Failed to fetch");
    const notJson = bridgeInvoke("tok", (() => Promise.resolve(new Response("x", { status: 502 }))) as typeof fetch);
    await expect(notJson("status")).rejects.toBe("HTTP 502");
  });
});

describe("connect", () => {
  it("uses the window's own invoke when injected", async () => {
    const win = { __relaydeck: { invoke: (name: string) => (name === "status" ? Promise.resolve(1) : Promise.reject("ID")) } };
    const invoke = connect(win as unknown as Window);
    await expect(invoke("status")).resolves.toBe(1);
    await expect(invoke("portal", { i: 9 })).rejects.toBe("ID");
  });

  it("installs the loopback bridge on window.__relaydeck when absent", () => {
    const p = place("#token=t1");
    const win = { location: p.loc, history: p.history, sessionStorage: memoryStorage(), fetch: () => reply(200, null) };
    const invoke = connect(win as unknown as Window);
    expect((win as unknown as Window).__relaydeck?.invoke).toBe(invoke);
  });
});
