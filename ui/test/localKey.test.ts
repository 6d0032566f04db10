import { describe, expect, it } from "vitest";

import { asLocalKey, WRONG_KEY_TEXT, wrongKeyRecent } from "../src/logic/localKey";
import { knownMessage, messageFor } from "../src/logic/messages";
import { OBS_NOT_SET_UP, obsFailureText, obsProblemText } from "../src/logic/obsProblem";
import { processAnswer, type Snapshot } from "../src/logic/snapshot";
import { backend } from "./backend";

const NO_ANSWER = "OBS no responde en el puerto 4455 (¿está abierto y con el servidor WebSocket activado?)";
const WRONG_PASSWORD = "Contraseña de OBS incorrecta";
const OLD_PROTOCOL = "La versión de obs-websocket de OBS no es compatible";
const CHECK_OBS = "Comprueba OBS, el puerto 4455 y la contraseña.";

describe("OBS's refusals: the code stays \"OBS\", the status says why", () => {
  it.each<[string, unknown, Snapshot | undefined, string]>([
    ["nothing on 4455", "OBS", { obsProblem: "OBS_PORT" }, NO_ANSWER],
    ["password refused", "OBS", { obsProblem: "OBS_PASSWORD" }, WRONG_PASSWORD],
    ["version refused", "OBS", { obsProblem: "OBS_VERSION" }, OLD_PROTOCOL],
    ["nothing more known", "OBS", { obsProblem: "OBS" }, CHECK_OBS],
    ["identified, lost afterwards", "OBS", { obsProblem: null }, CHECK_OBS],
    ["no status to ask", "OBS", undefined, CHECK_OBS],
    ["another code keeps its own text", "AUTH", { obsProblem: "OBS_PORT" }, "Verifica la autenticación."],
  ])("%s", (_, code, s, text) => {
    expect(obsFailureText(code, s)).toBe(text);
  });

  it("the reasons are no command codes", () => {
    for (const reason of ["OBS_PORT", "OBS_PASSWORD", "OBS_VERSION"]) expect(knownMessage(reason)).toBeUndefined();
    expect(messageFor("OBS")).toBe(CHECK_OBS);
  });

  // The panel asks for the status at once: a later attempt may overwrite it.
  it.each<[string, unknown, string]>([
    ["the status says why", { obs: false, obsProblem: "OBS_PASSWORD" }, WRONG_PASSWORD],
    ["the status says nothing more", { obs: false, obsProblem: "OBS" }, CHECK_OBS],
    ["no status", "TIMEOUT", CHECK_OBS],
  ])("Autoconfigurar OBS failing with \"OBS\": %s", async (_, status, text) => {
    const { panel, next } = backend();
    panel.dialog.value = 8;
    const done = panel.configure(8, "", "typed password");
    (await next("configure")).reject("OBS");
    const asked = await next("status");
    if (typeof status === "string") asked.reject(status);
    else asked.resolve(status);
    expect(await done).toBe(false);
    expect(panel.dialogMessage.value).toBe(text);
    expect(panel.telemetry.value[0]).toMatchObject({ level: "Error", text });
    expect(JSON.stringify(panel.telemetry.value)).not.toContain("typed password");
    // That status is the one shown, so the dialog's own line agrees.
    if (typeof status === "object") expect(panel.snapshot.value.obsProblem).toBe((status as Snapshot).obsProblem);
  });

  it("a start, a stop and the track query say why too", async () => {
    const { panel, next } = backend();
    const started = panel.plan("start", [1, 0, 0, 0, 0, 0, 0, 0]);
    (await next("plan")).reject("OBS");
    (await next("status")).resolve({ obs: false, obsProblem: "OBS_PORT" });
    await started;
    expect(panel.message.value).toBe(NO_ANSWER);
    const stopped = panel.plan("stop", [1, 0, 0, 0, 0, 0, 0, 0]);
    (await next("plan")).reject("OBS");
    (await next("status")).resolve({ obs: false, obsProblem: "OBS_VERSION" });
    await stopped;
    expect(panel.message.value).toBe(OLD_PROTOCOL);
    const queried = panel.trackCall(0);
    (await next("obs_track")).reject("OBS");
    (await next("status")).resolve({ obs: false, obsProblem: "OBS_PASSWORD" });
    await queried;
    expect(panel.trackText.value).toBe(WRONG_PASSWORD);
  });

  it("other failures ask for nothing more", async () => {
    const { panel, next, calls } = backend();
    const done = panel.configure(8, "", "pw");
    (await next("configure")).reject("AUTH");
    expect(await done).toBe(false);
    expect(calls.filter((c) => c.name === "status")).toEqual([]);
    expect(panel.message.value).toBe("Verifica la autenticación.");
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
    ["nothing on 4455", { obs: false, obsProblem: "OBS_PORT" }, NO_ANSWER],
    ["password refused", { obs: false, obsProblem: "OBS_PASSWORD" }, WRONG_PASSWORD],
    ["version refused", { obs: false, obsProblem: "OBS_VERSION" }, OLD_PROTOCOL],
    ["no password stored yet", { obs: false, obsProblem: "EMPTY" }, OBS_NOT_SET_UP],
    ["nothing more known", { obs: false, obsProblem: "OBS" }, CHECK_OBS],
    ["authentication off", { obs: false, obsProblem: "AUTH" }, "Verifica la autenticación."],
    ["connected", { obs: true, obsProblem: null }, ""],
    ["offline", { offline: true, obsProblem: "OBS_PORT" }, ""],
    ["an older backend", { obs: false }, ""],
  ])("%s", (_, s, text) => {
    expect(obsProblemText(s)).toBe(text);
  });
});
