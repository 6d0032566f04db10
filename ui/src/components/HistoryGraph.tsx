import { useEffect, useRef } from "preact/hooks";

import { GRID_LINES, historyPoints } from "../logic/history";

// The last 40 input samples in a 100 × 32 drawing stretched to its box. The
// box's size comes from a ResizeObserver, never read during a poll, and the
// canvas is redrawn only when a new sample arrives.
export function HistoryGraph({ samples }: { samples: readonly number[] }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const size = useRef({ w: 0, h: 0, ratio: 1 });
  const latest = useRef(samples);
  latest.current = samples;

  const draw = () => {
    const el = canvas.current;
    const { w, h, ratio } = size.current;
    if (!el || w === 0 || h === 0) return;
    const pw = Math.round(w * ratio);
    const ph = Math.round(h * ratio);
    if (el.width !== pw || el.height !== ph) {
      el.width = pw;
      el.height = ph;
    }
    const ctx = el.getContext("2d");
    if (!ctx) return;
    const sx = pw / 100;
    const sy = ph / 32;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, pw, ph);
    ctx.strokeStyle = "#303947";
    ctx.lineWidth = 0.6 * ratio;
    ctx.beginPath();
    for (const y of GRID_LINES) {
      ctx.moveTo(0, y * sy);
      ctx.lineTo(pw, y * sy);
    }
    ctx.stroke();
    const points = historyPoints(latest.current);
    if (points.length === 0) return;
    ctx.strokeStyle = "#61ecd1";
    ctx.lineWidth = 2 * ratio;
    ctx.lineJoin = "round";
    ctx.beginPath();
    points.forEach((p, k) => (k === 0 ? ctx.moveTo(p.x * sx, p.y * sy) : ctx.lineTo(p.x * sx, p.y * sy)));
    if (points.length === 1) ctx.lineTo(points[0]!.x * sx - 1, points[0]!.y * sy);
    ctx.stroke();
  };

  useEffect(() => {
    const el = canvas.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[0]?.contentRect;
      if (!box) return;
      size.current = { w: box.width, h: box.height, ratio: window.devicePixelRatio || 1 };
      draw();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(draw, [samples]);

  return (
    <canvas
      ref={canvas}
      class="history"
      width={100}
      height={32}
      role="img"
      aria-label="Historial de entrada en kbps"
      title="Bitrate de entrada · últimas 40 muestras"
    />
  );
}
