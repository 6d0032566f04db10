import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";

// The page runs under a strict content security policy (own origin only, no
// inline scripts, no data: images), so nothing may be inlined into the output.
export default defineConfig({
  plugins: [preact({ devToolsEnabled: false, prefreshEnabled: false })],
  build: {
    outDir: "dist",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    sourcemap: false,
    reportCompressedSize: false,
  },
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
  },
});
