// The telemetry list: newest first, at most 120 entries.
import type { Level } from "./snapshot";

export const TELEMETRY_LIMIT = 120;
export const LEVELS = ["Todos", "Info", "Aviso", "Error"] as const;
export type Filter = (typeof LEVELS)[number];

export interface Entry {
  id: number;
  time: string;
  level: Level;
  text: string;
}

export function addEntry(list: readonly Entry[], entry: Entry): Entry[] {
  const next = [entry, ...list];
  if (next.length > TELEMETRY_LIMIT) next.length = TELEMETRY_LIMIT;
  return next;
}

export function filtered(list: readonly Entry[], filter: Filter): readonly Entry[] {
  return filter === "Todos" ? list : list.filter((e) => e.level === filter);
}

export function entryText(e: Entry): string {
  return `${e.time}　${e.level}　${e.text}`;
}

// "1 evento", "2 eventos".
export function countText(n: number): string {
  return `${n} ${n === 1 ? "evento" : "eventos"}`;
}
