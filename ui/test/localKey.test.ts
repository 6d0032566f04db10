import { describe, expect, it } from "vitest";

import { asLocalKey, WRONG_KEY_TEXT, wrongKeyRecent } from "../src/logic/localKey";
import { messageFor } from "../src/logic/messages";
import { OBS_NOT_SET_UP, obsProblemText } from "../src/logic/obsProblem";
import { processAnswer, type Snapshot } from "../src/logic/snapshot";

describe("OBS's refusals", () => {
  it.each([
    ["OBS_PORT", "OBS no responde en el puerto 4455 (¿está abierto y con el servidor WebSocket activado?)"],
    ["OBS_PASSWORD", "Contraseña de OBS incorrecta"],
    ["OBS_VERSION", "La versión de obs-websocket de OBS no es compatible"],
    ["OBS", "Comprueba OBS, el puerto 4455 y la contraseña."],
  ])("%s", (code, text) => {
    expect(messageFor(code)).toBe(text);
  });
});

describe("a publisher with a wrong key", () => {
  const lines = (answer: Snapshot, prev: Snapshot) =>
    processAnswer(answer, prev).log.filter((l) => l.text === WRONG_KEY_TEXT).map((l) => l.level);
  it.each<[string, Snapshot, Snapshot, string[]]>([
    ["first refusal", { obs: true, now: 1 }, { obs: true, now: 2, wrongKeyAt: 2 }, ["Aviso"]],
    ["the same refusal on the next poll", { obs: true, wrongKeyAt: 2 }, { obs: true, now: 3, wrongKeyAt: 2 }, []],
    ["the next connection refused", { obs: true, wrongKeyAt: 2 }, { obs: true, now: 9, wrongKeyAt: 8 }, ["Aviso"]],
    ["never refused", { obs: true }, { obs: true, now: 9 }, []],
  ])("%s", (_, prev, answer, expected) => {
    expect(lines(answer, prev)).toEqual(expected);
  });

  it.each<[string, Snapshot, boolean]>([
    ["just refused", { now: 10_000, wrongKeyAt: 9_000 }, true],
    ["30 s ago", { now: 40_000, wrongKeyAt: 10_000 }, true],
    ["more than 30 s ago", { now: 40_001, wrongKeyAt: 10_000 }, false],
    ["the right key publishes now", { now: 10_000, wrongKeyAt: 9_000, input: true }, false],
    ["offline", { now: 10_000, wrongKeyAt: 9_000, offline: true }, false],
    ["never", { now: 10_000 }, false],
  ])("notice shown: %s", (_, s, shown) => {
    expect(wrongKeyRecent(s)).toBe(shown);
  });
});

describe("the local_key answer", () => {
  it.each<[unknown, boolean]>([
    [{ server: "rtmp://127.0.0.1:1935/live", key: "0123" }, true],
    [{ server: "rtmp://127.0.0.1:1935/live" }, false],
    [null, false],
    ["0123", false],
  ])("%j", (answer, ok) => {
    expect(asLocalKey(answer) !== undefined).toBe(ok);
  });
});

describe("why OBS is out of reach", () => {
  it.each<[string, Snapshot, string]>([
    ["nothing on 4455", { obs: false, obsProblem: "OBS_PORT" }, "OBS no responde en el puerto 4455 (¿está abierto y con el servidor WebSocket activado?)"],
    ["password refused", { obs: false, obsProblem: "OBS_PASSWORD" }, "Contraseña de OBS incorrecta"],
    ["version refused", { obs: false, obsProblem: "OBS_VERSION" }, "La versión de obs-websocket de OBS no es compatible"],
    ["no password stored yet", { obs: false, obsProblem: "EMPTY" }, OBS_NOT_SET_UP],
    ["nothing more known", { obs: false, obsProblem: "OBS" }, "Comprueba OBS, el puerto 4455 y la contraseña."],
    ["connected", { obs: true, obsProblem: null }, ""],
    ["offline", { offline: true, obsProblem: "OBS_PORT" }, ""],
    ["an older backend", { obs: false }, ""],
  ])("%s", (_, s, text) => {
    expect(obsProblemText(s)).toBe(text);
  });
});
