// A backend for the panel's tests whose every call waits until the test answers it.
import { Panel } from "../src/store";

export interface Call {
  name: string;
  args: Record<string, unknown>;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export function backend() {
  const calls: Call[] = [];
  const invoke = (name: string, args: Record<string, unknown> = {}) =>
    new Promise<unknown>((resolve, reject) => calls.push({ name, args, resolve, reject }));
  const panel = new Panel({ invoke, clock: () => "12:00:00", setTimeout: () => 0, setInterval: () => 0, clearTimeout: () => {} });
  // The oldest call of that name (waits a few microtasks for it to be made).
  const next = async (name: string) => {
    for (let i = 0; i < 20 && !calls.some((c) => c.name === name); i++) await Promise.resolve();
    const k = calls.findIndex((c) => c.name === name);
    if (k < 0) throw new Error(`no ${name} call`);
    return calls.splice(k, 1)[0]!;
  };
  return { panel, calls, next };
}
