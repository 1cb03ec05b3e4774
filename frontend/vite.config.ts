/// <reference types="vitest/config" />
import { defineConfig, loadEnv } from "vite";
import solid from "vite-plugin-solid";

// The settings of the build that the page reads (src/buildSettings.ts), from the environment of
// `npm run build`; the tests always see a build without them.
function buildSettings(mode: string) {
  const env = mode === "test" ? {} : loadEnv(mode, ".", "QUELT_");
  const read = (name: string) => (env[name] ?? "").trim();
  const settings = {
    downloadPage: read("QUELT_DOWNLOAD_PAGE"),
    supportAddress: read("QUELT_SUPPORT_ADDRESS"),
  };
  if (settings.downloadPage !== "" && !/^https:\/\/[^/?#\s]+\/\S*$/.test(settings.downloadPage)) {
    throw new Error(`QUELT_DOWNLOAD_PAGE must be an https:// address: ${settings.downloadPage}`);
  }
  if (settings.supportAddress !== "" && !/^[^\s@<>]+@[^\s@<>]+$/.test(settings.supportAddress)) {
    throw new Error(`QUELT_SUPPORT_ADDRESS must be an e-mail address: ${settings.supportAddress}`);
  }
  return settings;
}

// The executable embeds exactly what lands in dist/: the entry page, one script module, one
// style sheet and the display font. Nothing is inlined or split, so the asset table stays at
// those four files.
export default defineConfig(({ mode }) => ({
  plugins: [solid()],
  define: { __QUELT_BUILD_SETTINGS__: JSON.stringify(buildSettings(mode)) },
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
}));
