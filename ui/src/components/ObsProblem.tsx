// The OBS dialog's line saying why OBS is out of reach right now.
import { useComputed } from "@preact/signals";

import { usePanel } from "../context";
import { obsProblemText } from "../logic/obsProblem";

export function ObsProblem() {
  const panel = usePanel();
  const text = useComputed(() => obsProblemText(panel.snapshot.value));
  if (!text.value) return null;
  return (
    <p class="alert obs-problem" role="status">
      {text.value}
    </p>
  );
}
