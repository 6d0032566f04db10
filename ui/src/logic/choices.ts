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
    // A card switched on brings the video its caller chose for it (its last
    // choice or its default).
    if (!video[i]) {
      const only = zeros();
      only[i] = v;
      return { kind: "adopt", video: only };
    }
    video = selectOnly(video, i);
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

// Each destination's last video choice, so a card switched off and on again
// comes back as the producer left it (vertical stays vertical).
export function rememberVideo(remembered: Choices, video: Choices): Choices {
  let next: number[] | undefined;
  for (let i = 0; i < DESTINATIONS; i++) {
    const v = video[i] ?? 0;
    if (v !== 0 && v !== remembered[i]) (next ??= [...remembered])[i] = v;
  }
  return next ?? remembered;
}

// The video a card takes when switched on: its last choice, else its default.
export function switchOnVideo(remembered: Choices, i: number): number {
  return remembered[i] || defaultVideo(i);
}

// Back from single mode: the multi-platform selection the producer left,
// unless there was none (then the single choice stays).
export function leaveSingle(savedMulti: Choices, current: Choices): number[] {
  return savedMulti.some((v) => v !== 0) ? [...savedMulti] : [...current];
}
