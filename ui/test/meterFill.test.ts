import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { sameShallow } from "../src/components/derived";

// The page's clock, frame callbacks and motion preference, driven by the test.
const page = { time: 1000, reduced: false, frames: [] as (() => void)[] };

interface Started {
  keyframes: { transform: string[]; offset: number[] } | { transform: string; offset: number }[];
  options: KeyframeAnimationOptions;
  startTime: number | null;
  cancelled: boolean;
}

function fill(withAnimate = true) {
  const started: Started[] = [];
  const el = {
    isConnected: true,
    style: { transform: "" },
    animate: withAnimate
      ? (keyframes: Started["keyframes"], options: KeyframeAnimationOptions) => {
          const a: Started & { cancel(): void } = {
            keyframes,
            options,
            startTime: null,
            cancelled: false,
            cancel() {
              a.cancelled = true;
            },
          };
          started.push(a);
          return a;
        }
      : undefined,
  };
  return { el: el as unknown as HTMLElement, style: el.style, started };
}

const frame = () => page.frames.splice(0).forEach((f) => f());
const transforms = (a: Started) =>
  Array.isArray(a.keyframes) ? a.keyframes.map((k) => k.transform) : a.keyframes.transform;

beforeEach(() => {
  vi.stubGlobal("document", { timeline: { get currentTime() { return page.time; } } });
  vi.stubGlobal("requestAnimationFrame", (f: () => void) => page.frames.push(f));
  vi.stubGlobal("matchMedia", () => ({ get matches() { return page.reduced; } }));
  page.time = 1000;
  page.reduced = false;
  page.frames = [];
});
afterEach(() => vi.unstubAllGlobals());

describe("meter fill", async () => {
  const { moveFill, MOVE_MS } = await import("../src/components/meterFill");

  it("sets the first level still, then moves over 145 ms from where the bar is drawn", () => {
    const { el, style, started } = fill();
    moveFill(el, 0);
    expect(style.transform).toBe("scaleX(0)");
    expect(started).toHaveLength(0);

    moveFill(el, 1);
    expect(started).toHaveLength(0); // starts with the next frame
    frame();
    expect(started).toHaveLength(1);
    expect(transforms(started[0]!)).toEqual(["scaleX(0)", "scaleX(1)", "scaleX(1)"]);
    expect(started[0]!.startTime).toBe(1000);
    expect(started[0]!.options).toMatchObject({ easing: "linear", fill: "forwards" });
    // The level is reached after 145 ms and then held.
    const duration = Number(started[0]!.options.duration);
    const offsets = Array.isArray(started[0]!.keyframes) ? started[0]!.keyframes.map((k) => k.offset) : [];
    expect(offsets[1]! * duration).toBeCloseTo(MOVE_MS);
    expect(duration).toBeGreaterThan(10 * 150);

    // Interrupted half way, the next move starts from the half-filled bar.
    page.time += MOVE_MS / 2;
    moveFill(el, 0.25);
    frame();
    expect(started).toHaveLength(2);
    expect(transforms(started[1]!)).toEqual(["scaleX(0.5)", "scaleX(0.25)", "scaleX(0.25)"]);
    expect(started[0]!.cancelled).toBe(true);
    expect(started[1]!.cancelled).toBe(false);
  });

  it("starts nothing for an unchanged level and only the last level of a frame", () => {
    const { el, started } = fill();
    moveFill(el, 0.5);
    moveFill(el, 0.5);
    moveFill(el, 0.7);
    moveFill(el, 0.9);
    frame();
    expect(started.map(transforms)).toEqual([["scaleX(0.5)", "scaleX(0.9)", "scaleX(0.9)"]]);
    page.time += 400;
    moveFill(el, 0.9);
    frame();
    expect(started).toHaveLength(1);
  });

  it("sets the level without movement under reduced motion", () => {
    const { el, style, started } = fill();
    moveFill(el, 0.2);
    moveFill(el, 0.8);
    frame();
    page.reduced = true;
    moveFill(el, 0.4);
    expect(style.transform).toBe("scaleX(0.4)");
    expect(started[0]!.cancelled).toBe(true);
    frame();
    expect(started).toHaveLength(1);
  });

  it("leaves the movement to the stylesheet's transition without script animations", () => {
    const { el, style } = fill(false);
    moveFill(el, 0.2);
    moveFill(el, 0.6);
    expect(style.transform).toBe("scaleX(0.6)");
    expect(page.frames).toHaveLength(0);
  });
});

describe("derived values keep their identity while equal", () => {
  it.each<[unknown, unknown, boolean]>([
    [{ text: "Enviando señal", warning: false }, { text: "Enviando señal", warning: false }, true],
    [{ text: "Enviando señal", warning: false }, { text: "Enviando señal", warning: true }, false],
    [[{ label: "OBS", good: true }], [{ label: "OBS", good: true }], true],
    [[{ label: "OBS", good: true }], [{ label: "OBS", good: true }, { label: "RTMP", good: true }], false],
    ["00:00:03", "00:00:03", true],
    ["00:00:03", "00:00:04", false],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [[1], { 0: 1 }, false],
  ])("%j vs %j", (a, b, same) => {
    expect(sameShallow(a, b)).toBe(same);
  });
});
