// Moves a meter's fill to a new level with the bar's 145 ms linear transition.
//
// A CSS transition started on every poll costs the main thread three extra
// frames per poll in Chromium: one when the compositor reports the start and
// two around its end. Here each move is one script animation, started in the
// next frame's animation callbacks with its start time given up front (so
// nothing waits for the compositor's report), that holds its level long after
// the 145 ms, so the next poll replaces it before the browser has an end to
// attend to: one frame after the poll's own. Where script animations are
// missing the inline transform and the stylesheet's transition do the same
// work; under reduced motion the level is set without movement.

export const MOVE_MS = 145;
const HOLD_MS = 30_000;

interface Move {
  from: number;
  to: number;
  start: number; // timeline time of the move's start; -Infinity when set still
  animation?: Animation;
}

const moves = new WeakMap<HTMLElement, Move>();
const pending = new Map<HTMLElement, number>(); // levels waiting for the next frame
let frameRequested = false;
let reducedQuery: MediaQueryList | null | undefined;

function reducedMotion(): boolean {
  if (reducedQuery === undefined)
    reducedQuery = typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : null;
  return reducedQuery?.matches === true;
}

const scale = (v: number) => `scaleX(${v})`;

function setStill(el: HTMLElement, to: number): void {
  moves.get(el)?.animation?.cancel();
  el.style.transform = scale(to);
  moves.set(el, { from: to, to, start: -Infinity });
}

function startMove(el: HTMLElement, to: number, now: number): void {
  const prev = moves.get(el);
  if (!prev) return setStill(el, to);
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

function startPending(): void {
  frameRequested = false;
  const now = document.timeline.currentTime;
  for (const [el, to] of pending) {
    if (typeof now === "number" && el.isConnected) startMove(el, to, now);
    else setStill(el, to);
  }
  pending.clear();
}

// `to` is the filled fraction, 0 to 1.
export function moveFill(el: HTMLElement, to: number): void {
  const prev = moves.get(el);
  const aimed = pending.has(el) ? pending.get(el) : prev?.to;
  if (prev && aimed === to) return;
  if (!prev || typeof el.animate !== "function" || typeof requestAnimationFrame !== "function" || reducedMotion()) {
    pending.delete(el);
    setStill(el, to);
    return;
  }
  pending.set(el, to);
  if (!frameRequested) {
    frameRequested = true;
    requestAnimationFrame(startPending);
  }
}
