// What a producer would misread or hit by accident, measured in the page:
// used by the browser test at the moments of the show where it matters.
import { fileURLToPath } from "node:url";

// Font sizes of the headline and of the largest other text that shows
// (page-measures.js, added to the page by `measuring`).
export function headlineSizes(page) {
  return page.evaluate(() => window.__panelMeasures.headlineSizes());
}

// Adds the page's own measurements to every document the page loads.
export function measuring(page) {
  return page.addInitScript({ path: fileURLToPath(new URL("./page-measures.js", import.meta.url)) });
}

// The controls found under the floating "Actualizaciones" button, at every
// scroll position of the page (the button itself hidden while looking).
export function controlsUnderUpdates(page) {
  return page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const button = Array.from(document.body.children).find(
      (el) => el.tagName === "BUTTON" && getComputedStyle(el).position === "fixed",
    );
    if (!button) return ["no floating button"];
    const box = button.getBoundingClientRect();
    const scrollers = [document.scrollingElement, document.getElementById("root")].filter(
      (el) => el && el.scrollHeight > el.clientHeight + 1 && getComputedStyle(el).overflowY !== "hidden",
    );
    const found = new Set();
    button.style.visibility = "hidden";
    try {
      for (const sc of scrollers.length ? scrollers : [document.scrollingElement]) {
        const range = sc.scrollHeight - sc.clientHeight;
        for (let y = 0; ; y = Math.min(range, y + Math.max(20, Math.floor(sc.clientHeight / 5)))) {
          sc.scrollTop = y;
          await frame();
          for (let px = box.left; px <= box.right; px += 6)
            for (let py = box.top; py <= box.bottom; py += 4) {
              const hit = document.elementFromPoint(px, py);
              const control = hit?.closest("button, select, input, summary, a, [role=switch]");
              if (control) found.add(`${control.tagName.toLowerCase()} «${(control.textContent || control.getAttribute("aria-label") || "").trim().slice(0, 30)}» at scroll ${y}`);
            }
          if (y >= range) break;
        }
        sc.scrollTop = 0;
      }
    } finally {
      button.style.visibility = "";
    }
    return Array.from(found);
  });
}

// Where an element is on the page (rounded; the page's scrolling taken out),
// to see that it did not move.
export function placeOf(locator) {
  return locator.evaluate((el) => {
    const b = el.getBoundingClientRect();
    const scrolled = (document.getElementById("root")?.scrollTop ?? 0) + (document.scrollingElement?.scrollTop ?? 0);
    return `${Math.round(b.x)},${Math.round(b.y + scrolled)} ${Math.round(b.width)}×${Math.round(b.height)}`;
  });
}

// "r,g,b" of a computed colour property of the first element matching.
export function colourOf(locator, property) {
  return locator.evaluate((el, p) => {
    const m = getComputedStyle(el)[p].match(/\d+(\.\d+)?/g) ?? [];
    return m.slice(0, 3).map((v) => Math.round(Number(v))).join(",");
  }, property);
}

// Checks that record their failure and let the show go on, so one run shows
// every item that does not hold.
export function softChecks() {
  const failed = [];
  return {
    failed,
    async check(name, fn) {
      try {
        await fn();
        console.log(`  ✓ ${name}`);
      } catch (e) {
        failed.push(`${name}: ${e?.message ?? e}`);
        console.log(`  ✗ ${name}: ${e?.message ?? e}`);
      }
    },
  };
}
