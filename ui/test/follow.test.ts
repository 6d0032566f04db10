import { describe, expect, it } from "vitest";

import { choiceSelection, followLog, followState } from "../src/logic/follow";
import type { Snapshot } from "../src/logic/snapshot";

const choice = { modes: [1, 0, 0, 0, 9, 0, 0, 2], single: false };
const snap = (keys: Record<string, unknown>): Snapshot => ({ now: 1000, ...keys }) as Snapshot;

describe("followState", () => {
  it.each([
    ["off", { follow: false, followObs: true, followChoice: choice }, ""],
    ["offline", { follow: true, offline: true }, ""],
    ["no obs-websocket", { follow: true, followObs: false, followChoice: choice }, "Esperando a OBS"],
    ["nothing remembered", { follow: true, followObs: true, followChoice: null }, "Sin destinos recordados"],
    ["following", { follow: true, followObs: true, followChoice: choice, armed: true }, "Siguiendo a OBS · 3 destinos"],
    ["held (panel stop or failed start)", { follow: true, followObs: true, followChoice: choice, followHeld: true }, "En pausa hasta que OBS"],
    ["ready", { follow: true, followObs: true, followChoice: choice }, "Listo · 3 destinos al iniciar OBS"],
  ])("%s", (_name, keys, text) => {
    const state = followState(snap(keys));
    if (text === "") expect(state.text).toBe("");
    else expect(state.text.startsWith(text)).toBe(true);
  });

  it("warns while it cannot see OBS", () => {
    expect(followState(snap({ follow: true, followObs: false })).warning).toBe(true);
  });
});

describe("followLog", () => {
  const prev = snap({ followEvent: { n: 1, kind: "stop", destinations: 0, code: null } });
  it.each([
    [{ n: 2, kind: "start", destinations: 3, code: null }, "Info", "OBS inició la emisión · 3 destinos", ""],
    [{ n: 2, kind: "start", destinations: 1, code: null }, "Info", "OBS inició la emisión · 1 destino", ""],
    [{ n: 2, kind: "stop", destinations: 0, code: null }, "Info", "OBS detuvo la emisión", ""],
    [{ n: 2, kind: "empty", destinations: 0, code: null }, "Aviso", "OBS inició la emisión · sin destinos recordados", ""],
    [
      { n: 2, kind: "fail", destinations: 2, code: "TLS" },
      "Error",
      "OBS inició la emisión · No se pudo validar el certificado.",
      "No se pudo validar el certificado.",
    ],
  ])("%o", (event, level, text, message) => {
    const out = followLog(snap({ followEvent: event }), prev);
    expect(out.log).toEqual([{ level, text }]);
    expect(out.started === true).toBe(event.kind === "start");
    expect(out.message).toBe(message);
  });

  it("a stop OBS refused says why when the same answer knows", () => {
    const event = { n: 2, kind: "fail", destinations: 0, code: "OBS" };
    const out = followLog(snap({ followEvent: event, obsProblem: "OBS_PORT" }), prev);
    const noAnswer = "OBS no responde en el puerto 4455 (¿está abierto y con el servidor WebSocket activado?)";
    expect(out.log).toEqual([{ level: "Error", text: `OBS detuvo la emisión · ${noAnswer}` }]);
    expect(out.message).toBe(noAnswer);
  });

  it("logs nothing for an unchanged event or on the first answer", () => {
    expect(followLog(prev, prev).log).toEqual([]);
    expect(followLog(snap({ followEvent: { n: 5, kind: "start", destinations: 2 } }), {}).log).toEqual([]);
  });
});

describe("choiceSelection", () => {
  it("decodes the mode bytes into the panel's selection", () => {
    const picked = choiceSelection({ modes: [1, 0, 3, 0, 10, 0, 0, 2], single: false }, [4, 4, 4, 4, 4, 4, 4, 4]);
    expect(picked).toEqual({
      video: [1, 0, 1, 0, 2, 0, 0, 2],
      audio: [0, 4, 1, 4, 4, 4, 4, 0],
      single: false,
    });
  });
  it("ignores a missing or malformed choice", () => {
    expect(choiceSelection(null, [0, 0, 0, 0, 0, 0, 0, 0])).toBeUndefined();
    expect(choiceSelection({ modes: [1] }, [0, 0, 0, 0, 0, 0, 0, 0])).toBeUndefined();
  });
});
