// The destination choices and what the plan receives.
import { DESTINATIONS, defaultVideo } from "./tables";

export type Choices = readonly number[];

export function zeros(): number[] {
  return new Array<number>(DESTINATIONS).fill(0);
}

// One mode byte per destination: video + 2 × audio, or 0 when off.
export function modeBytes(video: Choices, audio: Choices): number[] {
  const modes = zeros();
  for (let i = 0; i < DESTINATIONS; i++) {
    const v = video[i] ?? 0;
    modes[i] = v === 0 ? 0 : v + 2 * (audio[i] ?? 0);
  }
  return modes;
}

// Only `i` chosen, keeping its video choice or taking its default.
export function selectOnly(video: Choices, i: number): number[] {
  const next = zeros();
  next[i] = video[i] || defaultVideo(i);
  return next;
}

export type ChoiceChange =
  | { kind: "adopt"; video: number[] } // take these choices now
  | { kind: "update"; video: number[] }; // armed: send a plan update, adopt on success

// The rule for a card switch or video selector setting index `i` to `v`.
export function changeChoice(video: Choices, single: boolean, armed: boolean, i: number, v: number): ChoiceChange {
  if (single && !armed && v !== 0) {
    const wasOff = !video[i];
    const only = selectOnly(video, i);
    if (wasOff) return { kind: "adopt", video: only };
    video = only;
  }
  const next = single ? zeros() : [...video];
  next[i] = v;
  return armed ? { kind: "update", video: next } : { kind: "adopt", video: next };
}

// Switching to single mode keeps the choice only when exactly one is chosen.
export function enterSingle(video: Choices): number[] {
  const chosen = video.filter((v) => v !== 0).length;
  return chosen === 1 ? [...video] : zeros();
}

export function chosenIndex(video: Choices): number {
  return video.findIndex((v) => v !== 0);
}
