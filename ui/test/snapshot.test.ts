import { describe, expect, it } from "vitest";

import { offlineSnapshot, processAnswer, type Snapshot } from "../src/logic/snapshot";

const texts = (s: Snapshot, prev: Snapshot) => processAnswer(s, prev).log.map((l) => `${l.level}:${l.text}`);

describe("first answer", () => {
  it.each([
    [{ obs: false, armed: false, rtmp: false, ports: {}, now: 5, stalled: false }, ["Aviso:Esperando OBS"]],
    [{ obs: true, armed: false, rtmp: true, ports: {}, now: 5, stalled: false }, ["Info:OBS conectado"]],
  ])("logs OBS's state %#", (answer, expected) => {
    expect(texts(answer, {})).toEqual(expected);
  });

  it("does not take a present transition value for a finished transition", () => {
    expect(texts({ obs: true, transition: 77, now: 1 }, {})).toEqual(["Info:OBS conectado"]);
  });

  it("does not log a browser failure from before it", () => {
    expect(texts({ obs: true, browserFailedAt: 3, now: 5 }, {})).toEqual(["Info:OBS conectado"]);
  });
});

describe("stale outputs", () => {
  const prev: Snapshot = {
    obs: true,
    input: true,
    now: 1000,
    ports: { "2": { state: "En directo", rate: 2500, lost: 0, at: 900 } },
  };
  it("rewrites an output whose last report is 3.6 s old and logs it", () => {
    const answer: Snapshot = {
      obs: true,
      input: true,
      now: 10_000,
      ports: { "2": { state: "En directo", rate: 2500, lost: 3, at: 6_400 } },
    };
    const { snapshot, log } = processAnswer(answer, prev);
    expect(snapshot.ports?.["2"]).toMatchObject({ state: "Sin datos", rate: 0, lost: 3 });
    expect(log).toContainEqual({ level: "Info", text: "Instagram · Sin datos" });
    expect(answer.ports?.["2"]?.state).toBe("En directo"); // the answer itself is left alone
  });
  it.each([
    [3500, "En directo"],
    [3501, "Sin datos"],
  ])("at %i ms the state is %s", (age, state) => {
    const answer: Snapshot = { now: 20_000, ports: { "0": { state: "En directo", at: 20_000 - age } } };
    expect(processAnswer(answer, {}).snapshot.ports?.["0"]?.state).toBe(state);
  });
});

describe("change log", () => {
  const base: Snapshot = { obs: true, input: true, armed: true, now: 1000, stalled: false };
  it.each<[string, Snapshot, Snapshot, string[]]>([
    ["stall", base, { ...base, stalled: true }, ["Error:Sin video durante más de 3,5 segundos"]],
    ["stall over", { ...base, stalled: true }, { ...base }, ["Info:Señal recuperada"]],
    [
      "signal lost",
      base,
      { ...base, input: false, signalLost: true },
      ["Error:Conexión RTMP perdida", "Info:Entrada finalizada"],
    ],
    ["signal back", { ...base, input: false, signalLost: true }, base, ["Info:Señal recuperada", "Info:Entrada activa"]],
    ["OBS lost", base, { ...base, obs: false }, ["Aviso:Control de OBS desconectado", "Aviso:Esperando OBS"]],
    ["OBS reconnecting", base, { ...base, reconnecting: true }, ["Aviso:OBS reconectando"]],
    ["reconnecting without OBS", { ...base, obs: false }, { ...base, obs: false, reconnecting: true }, []],
    ["transition", { ...base, transition: 1 }, { ...base, transition: 2 }, ["Info:Transición finalizada"]],
    ["browser failed", base, { ...base, browserFailedAt: 900 }, ["Error:No se pudo abrir el navegador."]],
    [
      "browser failed again",
      { ...base, browserFailedAt: 900 },
      { ...base, browserFailedAt: 950 },
      ["Error:No se pudo abrir el navegador."],
    ],
    ["browser failure already seen", { ...base, browserFailedAt: 900 }, { ...base, browserFailedAt: 900 }, []],
    [
      "ports in index order",
      base,
      { ...base, ports: { "4": { state: "Reconectando" }, "0": { state: "En directo", at: 1000 } } },
      ["Info:YouTube · Enviando señal", "Aviso:Twitch · Reconectando"],
    ],
  ])("%s", (_, prev, answer, expected) => {
    expect(texts(answer, prev)).toEqual(expected);
  });

  it("keeps obsLost while OBS stays away, and logs it once", () => {
    const first = processAnswer({ ...base, obs: false }, base).snapshot;
    expect(first.obsLost).toBe(true);
    const second = processAnswer({ ...base, obs: false }, first);
    expect(second.snapshot.obsLost).toBe(true);
    expect(second.log).toEqual([]);
    expect(processAnswer({ ...base, obs: true }, second.snapshot).snapshot.obsLost).toBe(false);
  });

  it("offline keeps armed (from the last poll or the snapshot shown)", () => {
    expect(offlineSnapshot({ armed: true }, {})).toEqual({ offline: true, armed: true });
    expect(offlineSnapshot({ armed: false }, { armed: true })).toEqual({ offline: true, armed: true });
    expect(offlineSnapshot({}, { offline: true, armed: false })).toEqual({ offline: true, armed: false });
  });
});
