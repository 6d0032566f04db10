import { usePanel } from "../context";
import { watchedOutputs } from "../logic/derive";
import { streamWarnings, uploadSummary } from "../logic/diagnosis";
import { useDerived } from "./derived";

// What is wrong with OBS's own stream (key frames, codecs, an unsteady
// encoder), and the upload all destinations together need when several lag.
export function ObsWarnings() {
  const panel = usePanel();
  const lines = useDerived(() => {
    const s = panel.snapshot.value;
    if (s.input !== true) return [];
    const out = streamWarnings(s).map((w) => ({ code: w.code, text: w.text, evidence: w.evidence }));
    const upload = uploadSummary(
      s,
      watchedOutputs(s, panel.video.value).map((w) => w.index),
    );
    if (upload) out.push({ code: "UPLOAD", text: upload, evidence: "" });
    return out;
  });
  if (lines.length === 0) return null;
  return (
    <ul class="obs-warnings" aria-label="Avisos de la señal de OBS">
      {lines.map((w) => (
        <li key={w.code} data-code={w.code} title={w.evidence || undefined}>
          ⚠ {w.text}
          {w.evidence ? <span class="small"> · {w.evidence}</span> : null}
        </li>
      ))}
    </ul>
  );
}
