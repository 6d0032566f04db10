// The OBS dialog's line saying why OBS is out of reach right now.
import { useComputed } from "@preact/signals";

import { usePanel } from "../context";
import { obsProblemText } from "../logic/obsProblem";

export function ObsProblem() {
  const panel = usePanel();
  // Not twice: a command that just failed for the same reason already says it.
  const text = useComputed(() => {
    const why = obsProblemText(panel.snapshot.value);
    return why === panel.dialogMessage.value ? "" : why;
  });
  if (!text.value) return null;
  return (
    <p class="alert obs-problem" role="status">
      {text.value}
    </p>
  );
}
