import { describe, expect, it } from "vitest";

import { backend } from "./backend";

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("status poll", () => {
  it("a late answer never overwrites a newer snapshot", async () => {
    const { panel, next } = backend();
    const first = panel.poll();
    const second = panel.poll();
    const a = await next("status");
    const b = await next("status");
    b.resolve({ obs: true, now: 2000, armed: true });
    await second;
    a.resolve({ obs: false, now: 1000, armed: false });
    await first;
    expect(panel.snapshot.value).toMatchObject({ obs: true, now: 2000, armed: true });
    const c = panel.poll();
    (await next("status")).reject("connection refused");
    await c;
    expect(panel.snapshot.value).toEqual({ offline: true, armed: true });
    expect(panel.telemetry.value.map((e) => e.text)).toEqual(["OBS conectado"]);
  });

  it("shows and logs a browser that the opener could not open after portal answered", async () => {
    const { panel, next } = backend();
    const first = panel.poll();
    (await next("status")).resolve({ obs: false, now: 1000 });
    await first;
    const opened = panel.portal(4);
    (await next("portal")).resolve(null);
    expect(await opened).toBe(true);
    const later = panel.poll();
    (await next("status")).resolve({ obs: false, now: 1150, browserFailedAt: 1100 });
    await later;
    expect(panel.message.value).toBe("No se pudo abrir el navegador.");
    expect(panel.telemetry.value[0]).toMatchObject({ level: "Error", text: "No se pudo abrir el navegador." });
  });

  it("queries the OBS track when OBS is there and idle, and resets it when OBS goes", async () => {
    const { panel, next } = backend();
    const p = panel.poll();
    (await next("status")).resolve({ obs: true, now: 1 });
    await p;
    const track = await next("obs_track");
    expect(track.args).toEqual({ track: 0 });
    track.resolve(3);
    await flush();
    expect([panel.track.value, panel.trackText.value]).toEqual([3, "Pista actual del perfil"]);
    const q = panel.poll();
    (await next("status")).resolve({ obs: false, now: 2 });
    await q;
    expect([panel.track.value, panel.trackText.value]).toEqual([0, ""]);
  });
});

describe("plan calls", () => {
  it("a pending YouTube event blocks a start without calling the backend", async () => {
    const { panel, calls } = backend();
    panel.eventPending.value = true;
    panel.video.value = [1, 0, 0, 0, 0, 0, 0, 0];
    await panel.transmit();
    expect(calls).toHaveLength(0);
    expect(panel.message.value).toBe("Selecciona el evento de YouTube o guarda su clave en Ajustes.");
  });

  it("an armed switch-off sends an update at once and adopts it on success", async () => {
    const { panel, next } = backend();
    panel.snapshot.value = { armed: true, input: true };
    panel.video.value = [1, 2, 0, 0, 0, 0, 0, 0];
    panel.audio.value = [1, 0, 0, 0, 0, 0, 0, 0];
    const done = panel.choose(1, 0);
    const plan = await next("plan");
    expect(plan.args).toEqual({ modes: [3, 0, 0, 0, 0, 0, 0, 0], action: "update", single: false });
    expect(panel.video.value).toEqual([1, 2, 0, 0, 0, 0, 0, 0]); // not before it succeeded
    plan.resolve(null);
    (await next("status")).resolve({ armed: true, input: true, now: 5 });
    await done;
    expect(panel.video.value).toEqual([1, 0, 0, 0, 0, 0, 0, 0]);
    expect(panel.telemetry.value[0]?.text).toBe("Destinos actualizados");
    expect(panel.busy.value).toBe(false);
  });

  it("a failed action shows the code's message and logs it at Error", async () => {
    const { panel, next } = backend();
    panel.video.value = [0, 0, 0, 0, 1, 0, 0, 0];
    const done = panel.transmit();
    expect(panel.busy.value).toBe(true);
    (await next("plan")).reject("EMPTY");
    await done;
    expect(panel.message.value).toBe("Falta una clave. Configura cada destino seleccionado.");
    expect(panel.telemetry.value[0]).toMatchObject({ level: "Error", text: panel.message.value });
    expect(panel.video.value).toEqual([0, 0, 0, 0, 1, 0, 0, 0]);
  });

  it("single mode: the button reads «Elige un destino» until one is chosen, a second replaces the first", async () => {
    const { panel } = backend();
    panel.video.value = [1, 1, 0, 0, 0, 0, 0, 0];
    panel.setSingle(true);
    expect(panel.video.value).toEqual([0, 0, 0, 0, 0, 0, 0, 0]);
    await panel.choose(2, 2);
    await panel.choose(5, 1);
    expect(panel.video.value).toEqual([0, 0, 0, 0, 0, 1, 0, 0]);
  });

  it("configure: the dialog closes, the account shows the saved key, the log and message say so", async () => {
    const { panel, next } = backend();
    panel.dialog.value = 0;
    panel.eventPending.value = true;
    const done = panel.configure(0, "rtmps://a.example:443/live2", "k");
    const call = await next("configure");
    expect(call.args).toEqual({ i: 0, url: "rtmps://a.example:443/live2", key: "k" });
    call.resolve(null);
    await done;
    expect(panel.dialog.value).toBe(-1);
    expect(panel.eventPending.value).toBe(false);
    expect(panel.accounts.value.get(0)).toEqual({ status: "Clave guardada · servidor TLS validado" });
    expect(panel.message.value).toBe("Configuración guardada");
    expect(panel.telemetry.value[0]?.text).toBe("YouTube configurado");
  });

  it("a YouTube sign-in with events leaves the choice pending", async () => {
    const { panel, next } = backend();
    const done = panel.connectAccount(0);
    expect(panel.dialog.value).toBe(0);
    const call = await next("oauth");
    expect(call.args).toEqual({ i: 0, client: "", secret: "" });
    call.resolve({ email: "a@b.c", events: [{ video: "v1", title: "Show", privacy: "public" }], ready: false });
    await done;
    expect(panel.eventPending.value).toBe(true);
    expect(panel.message.value).toBe("Elige el evento de YouTube antes de enviar la señal.");
    expect(panel.telemetry.value[0]?.text).toBe("YouTube · cuenta vinculada");
    const pick = panel.selectEvent("v1");
    (await next("yt_select")).resolve({ video: "v1", title: "Show", privacy: "public" });
    await pick;
    expect(panel.eventPending.value).toBe(false);
    expect(panel.message.value).toBe("Destino seleccionado · Show · public");
    expect(panel.accounts.value.get(0)).toMatchObject({ email: "a@b.c", title: "Show", status: "Clave del evento guardada" });
  });
});

describe("what the producer left stays", () => {
  it("a dialog shows only the messages of its own time open", async () => {
    const { panel, next } = backend();
    panel.dialog.value = 8;
    const saved = panel.configure(8, "", "pw");
    (await next("configure")).resolve(null);
    await saved;
    expect(panel.message.value).toBe("Configuración guardada");
    panel.dialog.value = 1; // the next dialog opens clean
    expect(panel.dialogMessage.value).toBe("");
    const failed = panel.configure(1, "rtmp://x/live", "k");
    (await next("configure")).reject("URL");
    await failed;
    expect(panel.dialogMessage.value).toBe("Se requiere RTMPS por el puerto 443 sin parámetros en el servidor.");
    panel.dialog.value = -1;
    panel.dialog.value = 4;
    expect(panel.dialogMessage.value).toBe("");
  });

  it("the multi-platform selection survives a visit to single mode", () => {
    const { panel } = backend();
    panel.video.value = [0, 1, 0, 0, 1, 0, 0, 0];
    panel.setSingle(true);
    expect(panel.video.value).toEqual([0, 0, 0, 0, 0, 0, 0, 0]);
    panel.setSingle(false);
    expect(panel.video.value).toEqual([0, 1, 0, 0, 1, 0, 0, 0]);
  });

  it("a card switched on again takes its last video choice", async () => {
    const { panel } = backend();
    await panel.choose(2, 1); // Instagram horizontal (its default is vertical)
    await panel.choose(2, 0);
    expect(panel.switchOnVideo(2)).toBe(1);
    expect(panel.switchOnVideo(3)).toBe(2);
  });
});

describe("following OBS", () => {
  const choice = { modes: [1, 0, 0, 0, 10, 0, 0, 0], single: false };
  const answer = (event: Record<string, unknown>) => ({
    obs: false,
    now: 5,
    armed: true,
    follow: true,
    followChoice: choice,
    followEvent: event,
  });

  it("logs OBS's start, takes its choice as the panel's, and shows a failure like a panel start's", async () => {
    const { panel, next } = backend();
    let p = panel.poll();
    (await next("status")).resolve({ obs: false, now: 1, followEvent: { n: 1, kind: "stop", destinations: 0 } });
    await p;
    p = panel.poll();
    (await next("status")).resolve(answer({ n: 2, kind: "start", destinations: 2, code: null }));
    await p;
    expect(panel.telemetry.value[0]?.text).toBe("OBS inició la emisión · 2 destinos");
    expect(panel.video.value).toEqual([1, 0, 0, 0, 2, 0, 0, 0]);
    expect(panel.audio.value).toEqual([0, 0, 0, 0, 4, 0, 0, 0]);
    p = panel.poll();
    (await next("status")).resolve(answer({ n: 3, kind: "fail", destinations: 2, code: "TLS" }));
    await p;
    expect(panel.telemetry.value[0]).toMatchObject({ level: "Error", text: "OBS inició la emisión · No se pudo validar el certificado." });
    expect(panel.message.value).toBe("No se pudo validar el certificado.");
  });

  it("the switch stores the setting through configure with OBS's index", async () => {
    const { panel, next } = backend();
    const done = panel.setFollow(true);
    const call = await next("configure");
    expect(call.args).toEqual({ i: 8, follow: true });
    call.resolve(null);
    (await next("status")).resolve({ now: 9, follow: true });
    await done;
    expect(panel.followNow.value).toBe(true);
    expect(panel.telemetry.value[0]?.text).toBe("Seguir a OBS activado");
  });
});
