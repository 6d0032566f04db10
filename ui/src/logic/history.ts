// The input bitrate history of the monitor: one sample per second of `now`.
import type { Snapshot } from "./snapshot";

export const HISTORY_LIMIT = 40;

export interface History {
  second: number | undefined; // the whole second of `now` last seen
  samples: number[];
}

export const emptyHistory = (): History => ({ second: undefined, samples: [] });

// Returns the same object when nothing changes, so the graph redraws only on a
// new second.
export function advanceHistory(h: History, s: Snapshot): History {
  if (typeof s.now !== "number") return h;
  const second = Math.floor(s.now / 1000);
  if (second === h.second) return h;
  if (s.input !== true) return { second, samples: [] };
  const sample = s.stalled === true ? 0 : typeof s.inRate === "number" ? s.inRate : 0;
  const samples = h.samples.length >= HISTORY_LIMIT ? h.samples.slice(1 - HISTORY_LIMIT) : h.samples.slice();
  samples.push(sample);
  return { second, samples };
}

export const GRID_LINES = [8, 18, 29] as const;

// Drawing coordinates in the 100 × 32 graph: the newest sample at the right edge.
export function historyPoints(samples: readonly number[]): { x: number; y: number }[] {
  const n = samples.length;
  const m = Math.max(1, ...samples);
  return samples.map((sample, k) => ({
    x: (100 * (HISTORY_LIMIT - n + k)) / (HISTORY_LIMIT - 1),
    y: 29 - (26 * sample) / m,
  }));
}
