// Benchmark of the panel's cost per poll with eight live destinations:
// main-thread time from a Chromium performance trace, layout and style work
// per poll, and the page's memory over a longer run of polling. Prints
// figures; asserts nothing. Run through the browser test's peers:
//   RELAYDECK_PANEL_SCRIPT=$PWD/ui/e2e/panel.bench.mjs PANEL_BENCH_MINUTES=10 \
//     tests/support/netns-run build/tests/ui/ui_panel_browser_test
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { FakeObs, Relaydeck, env, launchChromium, sleep, until } from "./harness.mjs";

const destinations = JSON.parse(env("PANEL_DESTINATIONS"));
const minutes = Number(process.env.PANEL_BENCH_MINUTES ?? "3");
const TRACE_SECONDS = 10;
const POLL_MS = 150;
const OBS_PASSWORD = "bench-obs-Pa55";

const relaydeck = new Relaydeck(env("PANEL_RELAYDECK"), env("PANEL_WORK"));
const obs = new FakeObs(env("PANEL_FAKE_OBS"), OBS_PASSWORD);
const browser = await launchChromium();

// Main-thread figures of the renderer from trace events.
function traceFigures(events, seconds) {
  const names = new Map();
  for (const e of events)
    if (e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain") names.set(`${e.pid}:${e.tid}`, true);
  const perThread = new Map();
  for (const e of events) {
    const key = `${e.pid}:${e.tid}`;
    if (!names.has(key) || e.ph !== "X") continue;
    const t = perThread.get(key) ?? { task: 0, cpu: 0, tasks: 0, layout: 0, layouts: 0, style: 0, styles: 0, script: 0, paint: 0 };
    const ms = (e.dur ?? 0) / 1000;
    if (e.name === "ThreadControllerImpl::RunTask") {
      t.task += ms;
      t.cpu += (e.tdur ?? e.dur ?? 0) / 1000; // thread time: without the waits of a loaded machine
      t.tasks++;
    } else if (e.name === "Layout") {
      t.layout += ms;
      t.layouts++;
    } else if (e.name === "UpdateLayoutTree") {
      t.style += ms;
      t.styles++;
    } else if (e.name === "FunctionCall" || e.name === "EvaluateScript" || e.name === "v8.callFunction") {
      t.script += ms;
    } else if (e.name === "Paint" || e.name === "PrePaint") {
      t.paint += ms;
    }
    perThread.set(key, t);
  }
  const main = [...perThread.values()].sort((a, b) => b.task - a.task)[0];
  const polls = (seconds * 1000) / POLL_MS;
  return { main, polls };
}


// One traced window of polling; prints the renderer main thread's figures.
async function traced(page, label) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () => {
    const { metrics: list } = await cdp.send("Performance.getMetrics");
    return Object.fromEntries(list.map((m) => [m.name, m.value]));
  };
  // 1. The trace.
  await browser.startTracing(page, {
    categories: (process.env.PANEL_BENCH_CATEGORIES ?? "devtools.timeline,disabled-by-default-devtools.timeline,toplevel,v8").split(","),
  });
  const before = await metrics();
  await sleep(TRACE_SECONDS * 1000);
  const after = await metrics();
  const raw = await browser.stopTracing();
  if (process.env.PANEL_ARTIFACTS) writeFileSync(join(process.env.PANEL_ARTIFACTS, `bench-trace-${label.split(" ")[0]}.json`), raw);
  const trace = JSON.parse(raw.toString());
  const { main, polls } = traceFigures(trace.traceEvents ?? trace, TRACE_SECONDS);
  const per = (v) => (v / polls).toFixed(3);
  console.log(`${label}, ${TRACE_SECONDS} s trace, ${polls} polls at ${POLL_MS} ms`);
  console.log(`  renderer main thread busy per poll: ${per(main.task)} ms wall, ${per(main.cpu)} ms thread time (tasks: ${main.tasks})`);
  console.log(`    of which script ${per(main.script)} ms, style ${per(main.style)} ms (${(main.styles / polls).toFixed(2)}×), layout ${per(main.layout)} ms (${(main.layouts / polls).toFixed(2)}×), paint ${per(main.paint)} ms`);
  const d = (k) => after[k] - before[k];
  console.log(
    `  Performance.getMetrics per poll: task ${((d("TaskDuration") * 1000) / polls).toFixed(3)} ms, script ${((d("ScriptDuration") * 1000) / polls).toFixed(3)} ms, layouts ${(d("LayoutCount") / polls).toFixed(2)}, style recalcs ${(d("RecalcStyleCount") / polls).toFixed(2)}`,
  );

  await cdp.detach();
}

try {
  await relaydeck.start();
  await obs.start();
  await relaydeck.call("configure", { i: 8, url: "", key: OBS_PASSWORD });
  for (let i = 0; i < 8; i++) await relaydeck.call("configure", { i, url: destinations[i], key: `bench-key-${i}` });
  const context = await browser.newContext({ viewport: { width: 1150, height: 825 }, locale: "es-ES" });
  const page = await context.newPage();
  if (process.env.PANEL_BENCH_REDUCED) await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(relaydeck.url);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  await until(async () => (await page.locator(".obs-button .indicator.lit").count()) === 1, "OBS connected", 20000);
  await traced(page, "idle panel (OBS connected, nothing chosen)");

  const names = ["YouTube", "Facebook", "Instagram", "TikTok", "Twitch", "Kick", "Vimeo", "RTMPS propio"];
  for (const name of names) await page.getByRole("article", { name, exact: true }).getByRole("switch").click();
  for (const name of ["Instagram", "TikTok"])
    await page.getByRole("article", { name, exact: true }).getByLabel(`Video ${name}`).selectOption("1");
  await page.getByRole("button", { name: "●　Transmitir a todas" }).click();
  await until(async () => (await page.locator(".card.live").count()) === 8, "eight cards live", 90000);
  await until(
    async () => (await page.locator(".card.live .meter-readout").allTextContents()).every((l) => l.endsWith("dBFS")),
    "levels measured",
    30000,
  );

  await traced(page, "eight live destinations");
  const metrics = async () => {
    const { metrics: list } = await cdp.send("Performance.getMetrics");
    return Object.fromEntries(list.map((m) => [m.name, m.value]));
  };

  // The same window without the tracer's own cost.
  const polls = (TRACE_SECONDS * 1000) / POLL_MS;
  const quietBefore = await metrics();
  await sleep(TRACE_SECONDS * 1000);
  const quietAfter = await metrics();
  const q = (k) => quietAfter[k] - quietBefore[k];
  console.log(
    `  untraced, per poll: task ${((q("TaskDuration") * 1000) / polls).toFixed(3)} ms, script ${((q("ScriptDuration") * 1000) / polls).toFixed(3)} ms, style ${((q("RecalcStyleDuration") * 1000) / polls).toFixed(3)} ms, layout ${((q("LayoutDuration") * 1000) / polls).toFixed(3)} ms, layouts ${(q("LayoutCount") / polls).toFixed(2)}, style recalcs ${(q("RecalcStyleCount") / polls).toFixed(2)}`,
  );

  // 2. Memory over a longer run: heap after a collection, DOM nodes, listeners.
  const sample = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const m = await metrics();
    return { heap: m.JSHeapUsedSize / 1024 / 1024, nodes: m.Nodes, listeners: m.JSEventListeners };
  };
  await cdp.send("HeapProfiler.enable");
  const start = await sample();
  console.log(`memory over ${minutes} min of polling (every minute: JS heap after GC, DOM nodes, listeners)`);
  console.log(`  0 min: ${start.heap.toFixed(2)} MiB, ${start.nodes} nodes, ${start.listeners} listeners`);
  for (let m = 1; m <= minutes; m++) {
    await sleep(60000);
    const s = await sample();
    console.log(`  ${m} min: ${s.heap.toFixed(2)} MiB, ${s.nodes} nodes, ${s.listeners} listeners`);
  }
  const liveCount = await page.locator(".card.live").count();
  console.log(`  cards still live at the end: ${liveCount}`);
  await context.close();
} catch (e) {
  console.error(`benchmark failed: ${e?.stack ?? e}`);
  process.exitCode = 1;
} finally {
  await browser.close().catch(() => {});
  await relaydeck.stop().catch(() => {});
  await obs.stop().catch(() => {});
}
