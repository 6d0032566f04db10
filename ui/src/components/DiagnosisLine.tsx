import { usePanel } from "../context";
import { diagnosisDetail, diagnosisOf, retryText } from "../logic/diagnosis";
import { useDerived } from "./derived";

// Why a chosen destination fails: the short text on the card, the whole
// sentence with its evidence in the details line and the tooltip, and when the
// next attempt comes.
export function DiagnosisLine({ index }: { index: number }) {
  const panel = usePanel();
  const view = useDerived(() => {
    const chosen = (panel.video.value[index] ?? 0) !== 0;
    const s = panel.snapshot.value;
    const d = chosen && s.input === true ? diagnosisOf(s, index) : undefined;
    if (!d) return undefined;
    return { code: d.code, brief: d.brief || d.text, detail: diagnosisDetail(d), retry: retryText(d, s.now, Date.now()) };
  });
  if (!view) return null;
  return (
    <div class="diagnosis" role="status" data-code={view.code} title={view.detail}>
      <p class="diagnosis-brief">⚠ {view.brief}</p>
      <p class="diagnosis-detail">{view.detail}</p>
      {view.retry ? <p class="diagnosis-retry">{view.retry}</p> : null}
    </div>
  );
}
