/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

// The executable embeds exactly what lands in dist/: the entry page, one script module, one
// style sheet and the display font. Nothing is inlined or split, so the asset table stays at
// those four files.
export default defineConfig({
  plugins: [solid()],
  publicDir: false,
  server: { port: 1421, strictPort: true },
  preview: { port: 1421, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: "es2022",
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts"],
    restoreMocks: true,
    // A focused test fails the run instead of skipping the others, on every machine.
    allowOnly: false,
    // Component tests render whole screens; a loaded two-core runner needs more than the default 5 s.
    testTimeout: 30_000,
    setupFiles: ["src/testing/setup.ts"],
    // One worker per core this process may run on (Vitest's own default leaves one core idle,
    // which halves a two-core runner).
    maxWorkers: "100%",
  },
});
