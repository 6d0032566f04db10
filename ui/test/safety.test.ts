import { describe, expect, it } from "vitest";

import { messageFor } from "../src/logic/messages";
import { configureProblem, sendingNames, signInProblem, stopQuestion, storedKey } from "../src/logic/safety";
import { backend } from "./backend";

const live = (state: string) => ({ state, at: 1000, rate: 3000 });
// Facebook and Twitch chosen; Facebook sending, Twitch still connecting.
const showSnapshot = {
  armed: true,
  input: true,
  now: 1500,
  ports: { "1": live("En directo"), "4": live("Conectando") },
};
const showVideo = [0, 1, 0, 0, 1, 0, 0, 0];

describe("the stop question", () => {
  it("names how many platforms end, singular for one", () => {
    expect(stopQuestion(5)).toBe("Vas a detener la emisión en 5 plataformas");
    expect(stopQuestion(1)).toBe("Vas a detener la emisión en 1 plataforma");
  });

  it("counts only chosen destinations that are sending", () => {
    expect(sendingNames(showSnapshot, showVideo)).toEqual(["Facebook"]);
    const late = { ...showSnapshot, ports: { "1": live("Sin datos"), "4": live("Reconectando") } };
    expect(sendingNames(late, showVideo)).toEqual(["Facebook"]);
    expect(sendingNames({ ...showSnapshot, input: false }, showVideo)).toEqual([]);
    expect(sendingNames(showSnapshot, [0, 0, 0, 0, 1, 0, 0, 0])).toEqual([]);
    expect(sendingNames({ offline: true, armed: true }, showVideo)).toEqual([]);
  });

  it("while sending, a stop asks first and only «Detener emisión» stops", async () => {
    const { panel, calls, next } = backend();
    panel.snapshot.value = showSnapshot;
    panel.video.value = showVideo;
    expect(panel.requestStop("monitor")).toBeUndefined();
    expect(panel.confirmStop.value).toMatchObject({ from: "monitor", names: ["Facebook"] });
    panel.requestStop("monitor"); // a second press while asked changes nothing
    expect(calls).toHaveLength(0);
    panel.answerStop(false);
    expect(panel.confirmStop.value).toBeNull();
    expect(calls).toHaveLength(0);

    panel.requestStop("monitor");
    const done = panel.answerStop(true);
    const plan = await next("plan");
    expect(plan.args).toMatchObject({ action: "stop" });
    plan.resolve(null);
    (await next("status")).resolve({ armed: false });
    await done;
    expect(panel.telemetry.value[0]?.text).toBe("Salidas detenidas");
  });

  it("from the settings dialog the dialog stays until the answer is to stop", async () => {
    const { panel, next } = backend();
    panel.snapshot.value = showSnapshot;
    panel.video.value = showVideo;
    panel.dialog.value = 4;
    panel.requestStop("dialog");
    expect(panel.dialog.value).toBe(4);
    const done = panel.answerStop(true);
    expect(panel.dialog.value).toBe(-1);
    (await next("plan")).resolve(null);
    (await next("status")).resolve({ armed: false });
    await done;
  });

  it("armed with nothing sending (or offline), a stop goes at once", async () => {
    for (const snapshot of [{ armed: true, input: false }, { armed: true, input: true, ports: { "4": live("Conectando") } }, { offline: true, armed: true }]) {
      const { panel, next } = backend();
      panel.snapshot.value = snapshot;
      panel.video.value = showVideo;
      const done = panel.requestStop("monitor");
      expect(done).toBeDefined();
      expect(panel.confirmStop.value).toBeNull();
      (await next("plan")).resolve(null);
      (await next("status")).resolve({ armed: false });
      await done;
    }
  });
});

describe("destination forms", () => {
  const long = "k".repeat(513);
  it.each([
    [false, "", "k", "url", "Introduce el servidor RTMPS."],
    [false, "rtmps://a/b", "", "key", "Introduce la clave de emisión."],
    [false, "rtmps://a/b", " \u3000 ", "key", "Introduce la clave de emisión."],
    [true, "", "", "key", "Introduce la contraseña de OBS."],
    [false, "rtmps://a/b", "live 123", "key", messageFor("KEY_SPACE")],
    [false, "rtmps://a/b", "live\u00a0123", "key", messageFor("KEY_SPACE")],
    [false, "rtmps://a/b", "live\t123", "key", messageFor("KEY_SPACE")],
    [false, "rtmps://a/b", long, "key", messageFor("KEY_LONG")],
    [false, "rtmps://a/b", "k".repeat(5000), "key", messageFor("KEY_LONG")],
  ])("obs %s, url «%s»: refused in the %s field", (obs, url, key, field, text) => {
    expect(configureProblem(obs, url, key)).toEqual({ field, text });
  });

  it.each([
    [false, "rtmps://a/b", "k".repeat(512)],
    [false, "rtmps://a/b", "  live_2f9c  "],
    [false, "rtmps://a/b", "é".repeat(512)],
    [true, "", "pass word"],
  ])("obs %s: «%s» passes", (obs, url, key) => {
    expect(configureProblem(obs, url, key)).toBeUndefined();
  });

  it("Facebook needs its client ID; Google does not", () => {
    expect(signInProblem(true, " ")).toEqual({ field: "client", text: "Introduce el ID del cliente OAuth." });
    expect(signInProblem(false, "")).toBeUndefined();
  });

  it("the backend's key codes and a cancelled sign-in read in Spanish", () => {
    expect(messageFor("KEY_SPACE")).toBe("La clave de emisión no puede contener espacios. Cópiala de nuevo desde la plataforma.");
    expect(messageFor("KEY_LONG")).toBe("La clave de emisión es demasiado larga (máximo 512 caracteres).");
    expect(messageFor("CANCELLED")).toBe("Inicio de sesión cancelado.");
  });
});

describe("stored keys and sign-in", () => {
  it("the backend's stored flags, absent or malformed as none", () => {
    expect(storedKey({ stored: [false, true, false, false, false, false, false, true] } as never)).toBe("01000001");
    expect(storedKey({})).toBe("00000000");
    expect(storedKey({ stored: "yes" } as never)).toBe("00000000");
  });

  it("«Cancelar» ends the waiting sign-in: oauth_cancel, then the oauth call fails and busy clears", async () => {
    const { panel, next, calls } = backend();
    expect(await panel.cancelSignIn()).toBeUndefined();
    expect(calls).toHaveLength(0); // nothing waiting: nothing sent
    panel.dialog.value = 1;
    const done = panel.signIn(1, "app", "s");
    const oauth = await next("oauth");
    expect(panel.signingIn.value).toBe(1);
    expect(panel.busy.value).toBe(true);
    const cancelling = panel.cancelSignIn();
    const cancel = await next("oauth_cancel");
    expect(cancel.args).toEqual({ i: 1 });
    cancel.resolve(null);
    await cancelling;
    oauth.reject("CANCELLED");
    await done;
    expect(panel.busy.value).toBe(false);
    expect(panel.signingIn.value).toBe(-1);
    expect(panel.dialog.value).toBe(1);
    expect(panel.message.value).toBe("Inicio de sesión cancelado.");
  });
});
