import { describe, expect, it } from "vitest";

import { diagnosisDetail, diagnosisLog, diagnosisOf, retryText, streamWarnings, uploadSummary } from "../src/logic/diagnosis";
import { processAnswer, type Snapshot } from "../src/logic/snapshot";

const dns = {
  code: "DNS",
  brief: "Servidor no encontrado",
  text: "No se encuentra el servidor a.rtmps.youtube.com: revisa la dirección",
  evidence: "el nombre a.rtmps.youtube.com no existe",
  attempts: 3,
  retryAt: 14_000,
};
const slow = (sent: number, need: number) => ({
  code: "SLOW",
  brief: "Subida insuficiente",
  text: `Tu subida no alcanza: se envían ${sent} de ${need} kbps a Twitch`,
  evidence: "12 s por debajo",
});
const keyframe = {
  code: "KEYFRAME",
  text: "El intervalo de fotogramas clave de OBS es de 10 s; ajústalo a 2 s en OBS → Ajustes → Salida",
  evidence: "medido entre dos fotogramas clave: 10000 ms",
};

describe("reading the entries", () => {
  it("takes well-formed entries only", () => {
    expect(diagnosisOf({ diagnosis: { "0": dns } }, 0)).toEqual(dns);
    expect(diagnosisOf({ diagnosis: { "0": dns } }, 1)).toBeUndefined();
    expect(diagnosisOf({ diagnosis: { "0": { code: "", text: "x" } as never } }, 0)).toBeUndefined();
    expect(streamWarnings({ obsWarnings: [keyframe, { code: 3 } as never] })).toEqual([keyframe]);
    expect(streamWarnings({})).toEqual([]);
  });

  it("joins the sentence and its evidence", () => {
    expect(diagnosisDetail(dns)).toBe(
      "No se encuentra el servidor a.rtmps.youtube.com: revisa la dirección · el nombre a.rtmps.youtube.com no existe",
    );
  });

  it("shows the next attempt as a time of day and the attempt count", () => {
    const wall = new Date(2027, 0, 2, 21, 4, 5).getTime();
    expect(retryText(dns, 10_000, wall)).toBe("Próximo intento a las 21:04:09 · intento 3");
    expect(retryText({ ...dns, retryAt: 0 }, 10_000, wall)).toBe("intento 3");
    const night = new Date(2027, 0, 3, 0, 1, 12).getTime();
    expect(retryText(dns, 10_000, night)).toBe("Próximo intento a las 00:01:16 · intento 3");
  });
});

describe("upload of several destinations", () => {
  const s: Snapshot = {
    diagnosis: { "4": slow(1900, 6200), "5": slow(2100, 6200) },
    ports: { "0": { state: "En directo", rate: 6250 }, "4": { state: "En directo", rate: 1900 } },
  };
  it("sums what every watched output needs once two are slow", () => {
    expect(uploadSummary(s, [0, 4, 5])).toBe("3 destinos necesitan ~18650 kbps de subida");
  });
  it("says nothing for one slow destination", () => {
    expect(uploadSummary(s, [0, 4])).toBeUndefined();
  });
});

describe("telemetry", () => {
  const texts = (s: Snapshot, prev: Snapshot) => diagnosisLog(s, prev).map((l) => `${l.level}:${l.text}`);
  it("logs a diagnosis once when it appears and once when it clears", () => {
    const a: Snapshot = { input: true, diagnosis: { "0": dns } };
    expect(texts(a, {})).toEqual(["Error:YouTube · No se encuentra el servidor a.rtmps.youtube.com: revisa la dirección"]);
    expect(texts({ input: true, diagnosis: { "0": { ...dns, attempts: 4, retryAt: 99 } } }, a)).toEqual([]);
    expect(texts({ input: true, diagnosis: {} }, a)).toEqual(["Info:YouTube · resuelto: Servidor no encontrado"]);
  });
  it("does not call a new OBS session's empty slate resolved", () => {
    const a: Snapshot = { input: true, diagnosis: { "0": dns }, obsWarnings: [keyframe] };
    expect(texts({ input: false, diagnosis: { "0": dns }, obsWarnings: [keyframe] }, a)).toEqual([]);
    expect(texts({ input: true, diagnosis: {}, obsWarnings: [] }, { ...a, input: false })).toEqual([]);
  });
  it("logs a changed cause", () => {
    expect(texts({ input: true, diagnosis: { "4": slow(1, 2) } }, { input: true, diagnosis: { "4": dns } })).toEqual([
      "Error:Twitch · Tu subida no alcanza: se envían 1 de 2 kbps a Twitch",
    ]);
  });
  it("logs OBS's stream warnings the same way", () => {
    const on = { input: true, obsWarnings: [keyframe] };
    const off = { input: true, obsWarnings: [] };
    expect(texts(on, off)).toEqual([`Aviso:OBS · ${keyframe.text}`]);
    expect(texts(on, on)).toEqual([]);
    expect(texts(off, on)).toEqual([`Info:OBS · resuelto: ${keyframe.text}`]);
  });
  it("reaches the poll's log after the port lines", () => {
    const log = processAnswer({ obs: true, input: true, now: 5, diagnosis: { "0": dns } }, { obs: true, now: 4 }).log;
    expect(log.at(-1)).toEqual({ level: "Error", text: `YouTube · ${dns.text}` });
  });
});
