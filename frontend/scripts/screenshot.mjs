#!/usr/bin/env node
// Screenshots of the built page for a look by eye: serves dist/ with `vite preview` and drives
// Debian's chromium through playwright-core. The backend is a stub answered in the browser, so
// this needs no executable. Usage: node scripts/screenshot.mjs OUTPUT_FOLDER [LANGUAGE…]
// Without languages it shoots the English shell, the QC result of a realistic ADM master and the
// batch table of a folder in both themes; with them (for example ja ko cn de) it shoots the QC screen, a QC result and the
// settings dialog in each.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { createServer, preview } from "vite";

import { CHROMIUM, CHROMIUM_ARGS } from "./chromium.mjs";

const out = process.argv[2] ?? ".";
const languages = process.argv.slice(3);
// The realistic analysis record of the component tests, loaded through Vite as TypeScript.
const loader = await createServer({ server: { middlewareMode: true, hmr: false }, appType: "custom", logLevel: "error" });
const { admMaster, mp4File, plainWav } = await loader.ssrLoadModule("/src/testing/analyses.ts");
await loader.close();
const specs = [
  { id: "apple-music", name: "Apple Music Spatial Audio", note: "", group: "music" },
  { id: "netflix-film-atmos", name: "Netflix Branded: Film Atmos", note: "", group: "film", netflix_accepts_pcm: false },
  { id: "eclipsa-iamf", name: "Eclipsa Audio IAMF", note: "", group: "eclipsa" },
];
const answers = {
  list_specs: specs,
  background_get: null,
  apply_menu: null,
  path_is_dir: false,
  check_file: admMaster(),
  // A folder: an ADM master, a long file name, a stereo WAV, an MP4 and a file that is not audio.
  batch_dir: [
    ["Finale_ADM.wav", admMaster],
    ["Album_Version_Final_Approved_Dolby_Atmos_Master_2024-06-01_v12_FINAL.wav", admMaster],
    ["Finale_Stereo.wav", plainWav],
    ["Finale.mp4", mp4File],
  ]
    .map(([name, record]) => ({ name, path: `/masters/${name}`, analysis: record(`/masters/${name}`), error: null }))
    .concat([{ name: "notes.wav", path: "/masters/notes.wav", analysis: null, error: "parse WAV container" }]),
};

const server = await preview({ preview: { port: 14210, strictPort: true }, logLevel: "error" });
const profile = mkdtempSync(join(tmpdir(), "quelt-shot-"));
// A fresh profile each run; playwright passes it to chromium as --user-data-dir.
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  viewport: { width: 880, height: 780 },
  args: CHROMIUM_ARGS,
});
// The stored background picture that background_get answers with; none unless set below.
let picture = null;

async function openPage(init) {
  const page = await browser.newPage();
  // The screens as a returning user sees them: the guided tour was finished before.
  await page.addInitScript(() => localStorage.setItem("quelt-qc-tour", '{"done":true,"step":25}'));
  if (init) await init(page);
  await page.route("**/ipc/*", (route) => {
    const command = new URL(route.request().url()).pathname.split("/").pop();
    if (command === "background_get" && picture) {
      return route.fulfill({ contentType: "application/octet-stream", body: picture });
    }
    return route.fulfill({ contentType: "application/json", body: JSON.stringify(answers[command] ?? null) });
  });
  await page.route("**/shell/*", (route) =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify("/masters/Finale_ADM.wav") }),
  );
  await page.route("**/events*", (route) => route.fulfill({ contentType: "text/event-stream", body: "" }));
  await page.goto("http://127.0.0.1:14210/#token=preview");
  await page.waitForSelector(".spec-select option", { state: "attached" });
  await page.evaluate("document.fonts.ready");
  return page;
}

// A small JPEG drawn by the browser itself, so the settings dialog shows its picture rows.
async function backgroundPicture() {
  const page = await browser.newPage();
  const dataUrl = await page.evaluate(() => {
    const canvas = globalThis.document.createElement("canvas");
    canvas.width = 320;
    canvas.height = 200;
    const context = canvas.getContext("2d");
    const gradient = context.createLinearGradient(0, 0, 320, 200);
    gradient.addColorStop(0, "#1d4e89");
    gradient.addColorStop(1, "#f4a259");
    context.fillStyle = gradient;
    context.fillRect(0, 0, 320, 200);
    return canvas.toDataURL("image/jpeg");
  });
  await page.close();
  return Buffer.from(dataUrl.split(",")[1], "base64");
}

try {
  if (languages.length > 0) {
    picture = await backgroundPicture();
    for (const code of languages) {
      const page = await openPage((page) =>
        page.addInitScript((stored) => localStorage.setItem("quelt-qc-lang", stored), code),
      );
      await page.screenshot({ path: join(out, `qc-${code}.png`) });
      await page.click("[data-tour=qc-open]");
      await page.waitForSelector(".result-head");
      await page.screenshot({ path: join(out, `result-${code}.png`) });
      // The settings button is the header's second-to-last icon button, whatever its label.
      await page.locator(".header-controls .icon-button").nth(-2).click();
      await page.waitForSelector("[role=dialog] .bg-thumb");
      await page.screenshot({ path: join(out, `settings-${code}.png`) });
      await page.close();
    }
  }
  for (const scheme of languages.length > 0 ? [] : ["light", "dark"]) {
    const page = await openPage((page) => page.emulateMedia({ colorScheme: scheme }));
    await page.screenshot({ path: join(out, `shell-${scheme}.png`) });
    await page.click("text=Choose file…");
    await page.waitForSelector(".result-head");
    await page.evaluate("document.fonts.ready");
    await page.screenshot({ path: join(out, `qc-${scheme}.png`) });
    await page.screenshot({ path: join(out, `qc-${scheme}-full.png`), fullPage: true });
    await page.click("button.brand");
    await page.click("text=Open folder…");
    await page.waitForSelector(".batch-table");
    await page.screenshot({ path: join(out, `batch-${scheme}.png`) });
    if (scheme === "light") {
      await page.setViewportSize({ width: 760, height: 520 });
      await page.click("role=tab[name='Encode']");
      await page.screenshot({ path: join(out, "encode-narrow-light.png") });
    }
    if (scheme === "dark") {
      await page.click("button[aria-label='Settings']");
      await page.waitForSelector("[role=dialog]");
      await page.screenshot({ path: join(out, "settings-dark.png") });
    }
    await page.close();
  }
} finally {
  await browser.close();
  await new Promise((resolve) => server.httpServer.close(resolve));
  rmSync(profile, { recursive: true, force: true });
}
