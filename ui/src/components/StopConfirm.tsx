import { useEffect, useRef } from "preact/hooks";

import { usePanel } from "../context";
import { stopQuestion } from "../logic/safety";

// A click this soon after the question appeared belongs to the gesture that
// asked it (the second click of a double click, a bounce): it never stops.
export const STOP_GUARD_MS = 600;

// The one confirmation before a live show ends. Focus starts on "Seguir
// emitiendo", so Enter, Escape or a stray key keep the show going.
export function StopConfirm() {
  const panel = usePanel();
  const question = panel.confirmStop.value;
  const ref = useRef<HTMLDialogElement>(null);
  const keep = useRef<HTMLButtonElement>(null);
  const opener = useRef<Element | null>(null);
  // Closes this component made itself: their close events (which come a task
  // later, maybe after the question was asked again) answer nothing.
  const ownCloses = useRef(0);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (question && !el.open) {
      opener.current = document.activeElement;
      el.showModal();
      keep.current?.focus();
    } else if (!question && el.open) {
      ownCloses.current++;
      el.close();
      if (opener.current instanceof HTMLElement && opener.current.isConnected) opener.current.focus();
    }
  }, [question]);

  const names = question?.names ?? [];
  return (
    <dialog
      ref={ref}
      class="confirm-stop glass"
      aria-labelledby="confirm-stop-title"
      aria-describedby="confirm-stop-text"
      onCancel={(e) => {
        e.preventDefault();
        void panel.answerStop(false);
      }}
      onClose={() => {
        if (ownCloses.current > 0) {
          ownCloses.current--;
          return;
        }
        if (panel.confirmStop.value) void panel.answerStop(false);
      }}
    >
      {question ? (
        <>
          <h2 id="confirm-stop-title">¿Detener la emisión?</h2>
          <p id="confirm-stop-text" class="confirm-question">
            {stopQuestion(names.length)}
          </p>
          <p class="small confirm-names">{names.join(" · ")}</p>
          <div class="form-buttons">
            <button type="button" class="primary" ref={keep} onClick={() => void panel.answerStop(false)}>
              Seguir emitiendo
            </button>
            <button
              type="button"
              class="stop"
              onClick={(e) => {
                // A keyboard press has no click count (detail 0) and is always deliberate.
                if (e.detail > 1 || (e.detail === 1 && performance.now() - question.at < STOP_GUARD_MS)) return;
                void panel.answerStop(true);
              }}
            >
              Detener emisión
            </button>
          </div>
        </>
      ) : null}
    </dialog>
  );
}
