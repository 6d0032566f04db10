// Moves a meter's fill to a new level with the bar's 145 ms linear transition.
//
// A CSS transition started on every poll costs the main thread three extra
// frames per poll in Chromium: one when the compositor reports the start and
// two around its end. Here each move is one script animation with its start
// time given up front (so nothing waits for the compositor) that holds its
// level long after the 145 ms, so the next poll replaces it before the
// browser has an end to attend to. Where script animations are missing the
// inline transform and the stylesheet's transition do the same work; under
// reduced motion the level is set without movement.

export const MOVE_MS = 145;
const HOLD_MS = 30_000;

interface Move {
  from: number;
  to: number;
  start: number; // timeline time of the move's start; -Infinity when set still
  animation?: Animation;
}

const moves = new WeakMap<HTMLElement, Move>();
let reducedQuery: MediaQueryList | null | undefined;

function reducedMotion(): boolean {
  if (reducedQuery === undefined)
    reducedQuery = typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : null;
  return reducedQuery?.matches === true;
}

const scale = (v: number) => `scaleX(${v})`;

function setStill(el: HTMLElement, to: number, prev: Move | undefined): void {
  prev?.animation?.cancel();
  el.style.transform = scale(to);
  moves.set(el, { from: to, to, start: -Infinity });
}

// `to` is the filled fraction, 0 to 1.
export function moveFill(el: HTMLElement, to: number): void {
  const prev = moves.get(el);
  if (prev && prev.to === to) return;
  const now = typeof document !== "undefined" ? document.timeline?.currentTime : null;
  if (!prev || typeof el.animate !== "function" || typeof now !== "number" || reducedMotion()) {
    setStill(el, to, prev);
    return;
  }
  // Start from where the bar is drawn now, as an interrupted transition does.
  const t = Math.min(1, Math.max(0, (now - prev.start) / MOVE_MS));
  const from = prev.from + (prev.to - prev.from) * t;
  const animation = el.animate(
    [
      { transform: scale(from), offset: 0 },
      { transform: scale(to), offset: MOVE_MS / HOLD_MS },
      { transform: scale(to), offset: 1 },
    ],
    { duration: HOLD_MS, easing: "linear", fill: "forwards" },
  );
  animation.startTime = now;
  prev.animation?.cancel();
  moves.set(el, { from, to, start: now, animation });
}
