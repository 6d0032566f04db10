import { describe, expect, it } from "vitest";

import {
  audioReading,
  cardStatus,
  liveCountLine,
  clockText,
  headline,
  health,
  meter,
  metrics,
  notice,
  signalSeconds,
} from "../src/logic/derive";
import type { Port, Snapshot } from "../src/logic/snapshot";

const NOW = 100_000;
const live = (p: Partial<Port> = {}): Port => ({ state: "En directo", rate: 2500, lost: 0, at: NOW, ...p });

describe("audio reading of one output", () => {
  it.each<[string, Port | undefined, { db: number; label: string } | undefined]>([
    ["not live", { state: "Conectando" }, undefined],
    ["no port", undefined, undefined],
    ["no audio yet", live({ levelAt: NOW, db: -10 }), { db: -96, label: "Sin pista" }],
    ["audio 1.3 s old", live({ audioAt: NOW - 1300, levelAt: NOW, db: -10 }), { db: -96, label: "Sin pista" }],
    ["audio 1.2 s old still counts", live({ audioAt: NOW - 1200, levelAt: NOW, db: -10 }), { db: -10, label: "-10 dBFS" }],
    ["level 1 s old", live({ audioAt: NOW, levelAt: NOW - 1000, db: -10 }), { db: -96, label: "Midiendo…" }],
    ["no db", live({ audioAt: NOW, levelAt: NOW }), { db: -96, label: "Midiendo…" }],
    ["-60", live({ audioAt: NOW, levelAt: NOW, db: -60 }), { db: -60, label: "Silencio" }],
    ["-12.4", live({ audioAt: NOW, levelAt: NOW, db: -12.4 }), { db: -12.4, label: "-12 dBFS" }],
    ["-0.2", live({ audioAt: NOW, levelAt: NOW, db: -0.2 }), { db: -0.2, label: "0 dBFS" }],
  ])("%s", (_, port, expected) => {
    expect(audioReading(port, NOW)).toEqual(expected);
  });
});

describe("level meter", () => {
  it.each<[string, Parameters<typeof meter>[0], boolean, Partial<ReturnType<typeof meter>>]>([
    ["nothing", [], false, { level: -96, fill: 0, readout: "En espera", highlighted: false, warning: false, ariaValue: -60 }],
    ["loudest wins", [{ db: -30, label: "-30 dBFS" }, { db: -12.4, label: "-12 dBFS" }, undefined], false, { level: -12.4, readout: "-12 dBFS", highlighted: true }],
    ["full scale", [{ db: 0, label: "0 dBFS" }], false, { fill: 100 }],
    ["-60 is empty and warns", [{ db: -60, label: "Silencio" }], false, { fill: 0, warning: true, ariaValue: -60 }],
    ["half way", [{ db: -30, label: "-30 dBFS" }], false, { fill: 50 }],
    ["muted whatever the level", [{ db: -3, label: "-3 dBFS" }], true, { level: -96, fill: 0, readout: "Silenciado", highlighted: false }],
  ])("%s", (_, readings, muted, expected) => {
    expect(meter(readings, muted)).toMatchObject(expected);
  });
});

const chosen01 = [1, 2, 0, 0, 0, 0, 0, 0];
const armedLive: Snapshot = {
  armed: true,
  input: true,
  obs: true,
  rtmp: true,
  now: NOW,
  since: NOW - 3_723_000,
  inRate: 6000,
  inFps: 30,
  ports: { "0": live(), "1": live({ rate: 2400 }) },
};

describe("headline", () => {
  it.each<[string, Snapshot, readonly number[], string, boolean]>([
    ["offline", { offline: true, armed: true }, chosen01, "Panel sin conexión", true],
    ["fault", { fault: "1935", obs: true }, chosen01, "Error de inicio", true],
    ["stalled", { ...armedLive, stalled: true }, chosen01, "Video interrumpido", true],
    ["signal lost", { armed: true, signalLost: true }, chosen01, "Señal perdida", true],
    ["OBS reconnecting", { ...armedLive, reconnecting: true }, chosen01, "OBS reconectando", true],
    ["output reconnecting", { ...armedLive, ports: { "0": live(), "1": { state: "Reconectando" } } }, chosen01, "Reconectando salidas", true],
    ["waiting", { armed: true, obs: true }, chosen01, "Esperando señal", false],
    ["sending", armedLive, chosen01, "Enviando señal", false],
    ["connecting", { ...armedLive, ports: { "0": live() } }, chosen01, "Conectando destinos", false],
    ["armed with nothing chosen", armedLive, [0, 0, 0, 0, 0, 0, 0, 0], "Señal local activa", false],
    ["local signal", { input: true, obs: true }, chosen01, "Señal local activa", false],
    ["OBS control lost", { obsLost: true }, chosen01, "Control OBS desconectado", true],
    ["idle", { obs: true }, chosen01, "Estudio local", false],
  ])("%s", (_, s, video, text, warning) => {
    expect(headline(s, video)).toEqual({ text, warning });
  });
});

describe("signal clock", () => {
  it("counts whole seconds since the session began", () => {
    expect(clockText(signalSeconds(armedLive))).toBe("01:02:03");
    expect(clockText(signalSeconds({ ...armedLive, input: false }))).toBe("00:00:00");
    expect(clockText(100 * 3600 + 5)).toBe("100:00:05");
  });
});

describe("metrics", () => {
  const pick = (s: Snapshot, video = chosen01) => metrics(s, video).map((m) => [m.value, m.caption]);
  it("while sending", () => {
    expect(pick({ ...armedLive, live: true, lost: 3, total: 1200, cpu: 12.345, fps: 60 })).toEqual([
      ["30", "Entrada RTMP"],
      ["6000", "Audio y video"],
      ["4900", "2 de 2 salidas activas"],
      ["3", "0.25 % del total"],
      ["12.3", "Proceso OBS"],
    ]);
  });
  it("stalled shows zeros for the input", () => {
    expect(pick({ ...armedLive, stalled: true }).slice(0, 2)).toEqual([
      ["0", "Entrada RTMP"],
      ["0", "Audio y video"],
    ]);
  });
  it("without input: OBS's render rate, nothing else", () => {
    expect(pick({ obs: true, fps: 59.94, cpu: 2, total: 0, lost: 0 })).toEqual([
      ["60", "Renderizado OBS"],
      ["—", "Audio y video"],
      ["—", "0 de 2 salidas activas"],
      ["—", "Durante la emisión"],
      ["2.0", "Proceso OBS"],
    ]);
  });
  it("nothing at all", () => {
    expect(pick({}).map((m) => m[0])).toEqual(["—", "—", "—", "—", "—"]);
  });
  it("lost frames above 0 warn", () => {
    expect(metrics({ obs: true, live: true, lost: 1, total: 10 }, chosen01)[3]?.warning).toBe(true);
  });
});

describe("health row and notice", () => {
  const row = (s: Snapshot, busy = false, video = chosen01) => health(s, video, busy).map((h) => `${h.text}${h.good ? "+" : ""}`);
  it.each<[string, Snapshot, boolean, string[], string | undefined]>([
    ["offline", { offline: true, armed: true }, false, ["Sin respuesta", "Sin conexión", "Inactivo", "En espera"], "No se reciben datos del motor. Comprueba el estado antes de cerrar la app."],
    ["starting", {}, false, ["Iniciando", "Sin conexión", "Inactivo", "En espera"], undefined],
    ["busy", { now: 1, rtmp: true }, true, ["Procesando+", "Sin conexión", "En espera+", "En espera"], undefined],
    ["sending", armedLive, false, ["Activo+", "Conectado+", "Recibiendo+", "2 en emisión+"], undefined],
    ["stalled", { ...armedLive, stalled: true }, false, ["Activo+", "Conectado+", "Sin señal", "2 en emisión+"], "Comprueba la salida de video de OBS. El panel espera que regrese la señal."],
    [
      "outputs reconnecting",
      { ...armedLive, ports: { "0": { state: "Reconectando" }, "1": { state: "Reconectando" } } },
      false,
      ["Activo+", "Conectado+", "Recibiendo+", "Reintentando"],
      "Reintentando la conexión con YouTube, Facebook.",
    ],
    ["OBS reconnecting", { ...armedLive, reconnecting: true }, false, ["Activo+", "Reconectando", "Recibiendo+", "2 en emisión+"], "OBS está recuperando la conexión."],
    ["OBS lost", { now: 1, rtmp: true, obsLost: true }, false, ["Activo+", "Conexión perdida", "En espera+", "En espera"], "Se perdió el control de OBS. Reintentando por el puerto 4455."],
  ])("%s", (_, s, busy, expected, text) => {
    expect(row(s, busy)).toEqual(expected);
    expect(notice(s, chosen01)).toBe(text);
  });
});

describe("card status", () => {
  const calm = { failing: false, issue: "", retry: "" };
  it.each<[string, Port | undefined, boolean, ReturnType<typeof cardStatus>]>([
    ["live", live({ rate: 2500, lost: 4 }), true, { ...calm, lit: true, label: "Enviando señal", transport: "▣ RTMPS · TLS", rate: "2500 kbps", lost: "4 perdidos" }],
    ["state", { state: "Conectando" }, true, { ...calm, lit: false, label: "Conectando", transport: "RTMPS · 443", rate: "—", lost: "—" }],
    ["chosen", undefined, true, { ...calm, lit: false, label: "Seleccionado", transport: "RTMPS · 443", rate: "—", lost: "—" }],
    ["paused", undefined, false, { ...calm, lit: false, label: "En pausa", transport: "RTMPS · 443", rate: "—", lost: "—" }],
  ])("%s", (_, port, chosen, expected) => {
    expect(cardStatus(port, chosen)).toEqual(expected);
  });

  it.each<[string, Port, unknown, number, { failing: boolean; issue: string; retry: string }]>([
    ["failing, 4 s to go", { state: "Reconectando", retryAt: 14000 }, "Destino rechazado", 10001, { failing: true, issue: "Destino rechazado", retry: "Nuevo intento en 4 s" }],
    ["failing, the wait is over", { state: "Reconectando", retryAt: 9000 }, "Destino rechazado", 10000, { failing: true, issue: "Destino rechazado", retry: "" }],
    ["failing without a known retry", { state: "Reconectando" }, null, 10000, { failing: true, issue: "", retry: "" }],
    ["live: an old issue is not shown", live({}), "Destino rechazado", 10000, { failing: false, issue: "", retry: "" }],
  ])("%s", (_, port, issue, now, expected) => {
    const { failing, issue: text, retry } = cardStatus(port, true, issue, now);
    expect({ failing, issue: text, retry }).toEqual(expected);
  });
});

describe("live count under the headline", () => {
  const ports = { "0": { state: "En directo", at: 1 }, "1": { state: "Reconectando", at: 1 }, "4": { state: "En directo", at: 1 } };
  it.each<[string, Snapshot, number[], string]>([
    ["two of three live", { armed: true, input: true, ports }, [1, 1, 0, 0, 1, 0, 0, 0], "2 de 3 plataformas en directo"],
    ["one of one", { armed: true, input: true, ports }, [1, 0, 0, 0, 0, 0, 0, 0], "1 de 1 plataforma en directo"],
    ["not armed", { armed: false, input: true, ports }, [1, 0, 0, 0, 0, 0, 0, 0], ""],
    ["no input", { armed: true, input: false, ports }, [1, 0, 0, 0, 0, 0, 0, 0], ""],
    ["nothing chosen", { armed: true, input: true, ports }, [0, 0, 0, 0, 0, 0, 0, 0], ""],
  ])("%s", (_, s, video, text) => {
    expect(liveCountLine(s, video)).toBe(text);
  });
});
