import { useComputed } from "@preact/signals";
import { useRef } from "preact/hooks";

// Flat records, or lists of flat records, compared field by field.
export function sameShallow(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((v, i) => sameShallow(v, b[i]));
  if (!a || !b || typeof a !== "object" || typeof b !== "object" || Array.isArray(a) || Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.is((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

// A value derived from the panel's signals that keeps its identity while it
// shows the same, so the component reading it renders only when what it shows
// changes, not on every poll. `derive` may read signals only (and constants):
// a prop read inside would not be seen to change.
export function useDerived<T>(derive: () => T): T {
  const last = useRef<{ value: T } | null>(null);
  return useComputed(() => {
    const next = derive();
    if (last.current && sameShallow(last.current.value, next)) return last.current.value;
    last.current = { value: next };
    return next;
  }).value;
}
