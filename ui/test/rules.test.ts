import { describe, expect, it } from "vitest";

import { changeChoice, enterSingle, leaveSingle, modeBytes, rememberVideo, switchOnVideo } from "../src/logic/choices";
import { advanceHistory, emptyHistory, historyPoints, type History } from "../src/logic/history";
import { GENERIC_FAILURE, messageFor } from "../src/logic/messages";
import { addEntry, countText, entryText, filtered, type Entry } from "../src/logic/telemetry";
import { eventTime, timeOfDay } from "../src/logic/time";

describe("mode bytes", () => {
  it.each([
    [[1, 2, 0, 1, 2, 1, 2, 1], [0, 0, 3, 1, 2, 3, 4, 4], [1, 2, 0, 3, 6, 7, 10, 9]],
    [[0, 0, 0, 0, 0, 0, 0, 0], [4, 4, 4, 4, 4, 4, 4, 4], [0, 0, 0, 0, 0, 0, 0, 0]],
  ])("video %j audio %j", (video, audio, modes) => {
    expect(modeBytes(video, audio)).toEqual(modes);
  });
});

describe("choice changes", () => {
  const none = [0, 0, 0, 0, 0, 0, 0, 0];
  it.each<[string, number[], boolean, boolean, number, number, ReturnType<typeof changeChoice>]>([
    ["multi: switch on", none, false, false, 2, 2, { kind: "adopt", video: [0, 0, 2, 0, 0, 0, 0, 0] }],
    ["multi: keeps the others", [1, 0, 0, 0, 0, 0, 0, 0], false, false, 4, 1, { kind: "adopt", video: [1, 0, 0, 0, 1, 0, 0, 0] }],
    ["single: a second destination replaces the first", [1, 0, 0, 0, 0, 0, 0, 0], true, false, 3, 2, { kind: "adopt", video: [0, 0, 0, 2, 0, 0, 0, 0] }],
    ["single: video of the chosen one", [0, 0, 0, 2, 0, 0, 0, 0], true, false, 3, 1, { kind: "adopt", video: [0, 0, 0, 1, 0, 0, 0, 0] }],
    ["single: switch off", [0, 0, 0, 2, 0, 0, 0, 0], true, false, 3, 0, { kind: "adopt", video: none }],
    ["armed multi: switch off sends an update", [1, 2, 0, 0, 0, 0, 0, 0], false, true, 1, 0, { kind: "update", video: [1, 0, 0, 0, 0, 0, 0, 0] }],
    ["armed single: video change", [1, 0, 0, 0, 0, 0, 0, 0], true, true, 0, 2, { kind: "update", video: [2, 0, 0, 0, 0, 0, 0, 0] }],
  ])("%s", (_, video, single, armed, i, v, expected) => {
    expect(changeChoice(video, single, armed, i, v)).toEqual(expected);
  });

  it("entering single mode keeps exactly one choice, else clears", () => {
    expect(enterSingle([0, 2, 0, 0, 0, 0, 0, 0])).toEqual([0, 2, 0, 0, 0, 0, 0, 0]);
    expect(enterSingle([1, 2, 0, 0, 0, 0, 0, 0])).toEqual([0, 0, 0, 0, 0, 0, 0, 0]);
  });
});

describe("telemetry ring", () => {
  const entry = (id: number, level: Entry["level"] = "Info"): Entry => ({ id, time: "12:00:00", level, text: `e${id}` });
  it("keeps 120, newest first; the 121st drops the oldest", () => {
    let list: Entry[] = [];
    for (let id = 1; id <= 120; id++) list = addEntry(list, entry(id));
    expect(list).toHaveLength(120);
    expect(list[119]?.id).toBe(1);
    list = addEntry(list, entry(121));
    expect(list).toHaveLength(120);
    expect(list[0]?.id).toBe(121);
    expect(list[119]?.id).toBe(2);
  });
  it("filters by level and writes time, level, text apart by U+3000", () => {
    const list = [entry(1, "Error"), entry(2, "Aviso"), entry(3)];
    expect(filtered(list, "Aviso").map((e) => e.id)).toEqual([2]);
    expect(filtered(list, "Todos")).toHaveLength(3);
    expect(entryText(list[0]!)).toBe("12:00:00　Error　e1");
  });
});

describe("input history", () => {
  const at = (h: History, second: number, extra: object) => advanceHistory(h, { now: second * 1000 + 10, ...extra });
  it("holds 40 samples, one per second", () => {
    let h = emptyHistory();
    for (let s = 1; s <= 45; s++) h = at(h, s, { input: true, inRate: s });
    expect(h.samples).toHaveLength(40);
    expect(h.samples[0]).toBe(6);
    expect(h.samples[39]).toBe(45);
  });
  it("adds nothing within the same second", () => {
    const h = at(emptyHistory(), 1, { input: true, inRate: 5 });
    expect(advanceHistory(h, { now: 1900, input: true, inRate: 9 })).toBe(h);
  });
  it("a stalled second adds 0; a missing rate adds 0; losing input clears it", () => {
    let h = at(emptyHistory(), 1, { input: true, inRate: 5 });
    h = at(h, 2, { input: true, inRate: 5, stalled: true });
    h = at(h, 3, { input: true, inRate: null });
    expect(h.samples).toEqual([5, 0, 0]);
    expect(at(h, 4, { input: false }).samples).toEqual([]);
  });
  it("drawing coordinates: newest at the right edge, scaled to the largest", () => {
    expect(historyPoints([100, 50])).toEqual([
      { x: (100 * 38) / 39, y: 3 },
      { x: 100, y: 16 },
    ]);
    expect(historyPoints([0])).toEqual([{ x: 100, y: 29 }]);
    expect(historyPoints([0.5])[0]?.y).toBeCloseTo(16);
    const full = historyPoints(new Array(40).fill(1));
    expect(full[0]?.x).toBe(0);
  });
});

describe("error messages", () => {
  it.each([
    ["URL", "Se requiere RTMPS por el puerto 443 sin parámetros en el servidor."],
    ["1935", "Puerto 1935 ocupado."],
    ["TLS", "No se pudo validar el certificado."],
    ["BUSY", GENERIC_FAILURE],
    ["unknown command", GENERIC_FAILURE],
    ["constructor", GENERIC_FAILURE],
    [undefined, GENERIC_FAILURE],
  ])("%s", (code, text) => {
    expect(messageFor(code)).toBe(text);
  });
});

describe("choices kept for the producer", () => {
  const none = [0, 0, 0, 0, 0, 0, 0, 0];
  it("a card switched off keeps its last video choice for when it comes back", () => {
    let last = rememberVideo(none, [0, 0, 2, 0, 1, 0, 0, 0]);
    last = rememberVideo(last, [0, 0, 1, 0, 0, 0, 0, 0]); // Instagram horizontal, Twitch off
    expect(last).toEqual([0, 0, 1, 0, 1, 0, 0, 0]);
    expect(switchOnVideo(last, 4)).toBe(1);
    expect(switchOnVideo(last, 2)).toBe(1);
    expect(switchOnVideo(last, 3)).toBe(2); // never chosen: its default (vertical)
  });

  it("single mode: a card switched on brings the video its caller gives", () => {
    expect(changeChoice([1, 0, 0, 0, 0, 0, 0, 0], true, false, 2, 1)).toEqual({ kind: "adopt", video: [0, 0, 1, 0, 0, 0, 0, 0] });
  });

  it.each<[string, number[], number[], number[]]>([
    ["back to the multi-platform selection", [1, 2, 0, 0, 1, 0, 0, 0], [0, 0, 0, 0, 0, 0, 1, 0], [1, 2, 0, 0, 1, 0, 0, 0]],
    ["none was left: the single choice stays", none, [0, 0, 0, 0, 0, 0, 1, 0], [0, 0, 0, 0, 0, 0, 1, 0]],
  ])("leaving single mode: %s", (_, saved, current, expected) => {
    expect(leaveSingle(saved, current)).toEqual(expected);
  });
});

describe("texts in the panel's Spanish", () => {
  it.each<[number, string]>([
    [0, "0 eventos"],
    [1, "1 evento"],
    [2, "2 eventos"],
    [120, "120 eventos"],
  ])("%i entries: %s", (n, text) => {
    expect(countText(n)).toBe(text);
  });

  it.each<[Date, string]>([
    [new Date(2027, 0, 2, 21, 4, 57), "21:04:57"],
    [new Date(2027, 0, 2, 0, 4, 5), "00:04:05"],
    [new Date(2027, 0, 2, 12, 0, 0), "12:00:00"],
  ])("time of day %s is %s", (d, text) => {
    expect(timeOfDay(d)).toBe(text);
  });

  it("event times: local date and 24-hour time; other text as it is", () => {
    expect(eventTime(new Date(2027, 0, 2, 21, 4).toISOString())).toBe("02/01/2027, 21:04");
    expect(eventTime("mañana")).toBe("mañana");
    expect(eventTime(null)).toBe("");
  });
});
