// Renders art/tolvane-av.svg into public/tolvane-av.png (2400 × 560, transparent
// corners) with the system's Chromium. Run by hand after changing the drawing:
//   node scripts/render-badge.mjs
import { readFileSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";

const here = new URL("..", import.meta.url);
const svg = readFileSync(new URL("art/tolvane-av.svg", here), "utf8");
const executablePath = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
const browser = await chromium.launch({ executablePath, args: ["--disable-gpu", "--no-first-run"] });
try {
  const page = await browser.newPage({ viewport: { width: 2400, height: 560 }, deviceScaleFactor: 1 });
  await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
  const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: 2400, height: 560 } });
  writeFileSync(new URL("public/tolvane-av.png", here), png);
} finally {
  await browser.close();
}
