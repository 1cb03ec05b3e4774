// The M&E Review screen end to end: choose a printmaster, an M&E and a dialogue guide through the
// file dialog, check them, scan, play a suspect section (audio bytes arrive and the position
// advances), leave the tab (playback pauses), a guide the review refuses, and screenshots.
// Usage: node me_screen.mjs [me_review | me_refused | me_screenshots]…
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import {
  env,
  inEachLook,
  LOOKS,
  openPage,
  ready,
  request,
  runCases,
  sharedFixtures,
} from "./harness.mjs";

const MeTab = '[role="tab"][data-workspace="me"]';
const QcTab = '[role="tab"][data-workspace="qc"]';

/** The commands every case here needs. */
const COMMANDS = ["me_prepare"];

/** Opens the M&E Review tab and chooses the three sources through the test shell's dialog. */
async function chooseSources(page, backend, paths) {
  await page.click(MeTab);
  for (const [index, role] of ["printmaster", "me", "guide"].entries()) {
    const answered = await request(backend, "POST", "/__test/dialog-answers", [paths[index]]);
    assert.equal(answered.status, 200);
    await page.click(`.me-source[data-source="${role}"] .me-source-button`);
    const file = paths[index].slice(paths[index].lastIndexOf("/") + 1);
    await page.waitForFunction(
      ([card, expected]) => document.querySelector(`.me-source[data-source="${card}"] .me-source-name`)?.textContent === expected,
      [role, file],
    );
  }
}

async function scan(page) {
  await page.click(".me-scanbar .me-primary");
  await page.waitForSelector(".me-workbench", { timeout: 60_000 });
}

const positionText = (page) => page.textContent(".me-transport > .me-time");

const cases = {
  async me_review({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = sharedFixtures();
    const page = await newPage();
    await openPage(page, backend);
    await chooseSources(page, backend, [files.mePrintmaster, files.meStem, files.meGuide]);

    await page.waitForSelector(".me-aligned");
    assert.equal(await page.getAttribute('.me-source[data-source="guide"] .me-source-button', "aria-label"), "Choose file… Dialogue Guide");
    assert.equal(await page.textContent(".me-aligned"), "BWF start references and sample counts match.");
    assert.equal(await page.textContent('.me-source[data-source="me"] .me-source-format'), "6 ch · 24-bit · Stereo downmix for audition");
    await scan(page);
    assert.equal(await page.textContent(".me-hit-count"), "2");
    const hits = await page.$$eval(".me-hit .me-time", (times) => times.map((time) => time.textContent));
    assert.deepEqual(hits, ["00:01.000 – 00:02.000", "00:05.000 – 00:06.000"]);
    assert.match((await page.textContent(".me-hit .me-hit-text")) ?? "", /^M&E Center resembles Dialogue Guide Mono \(peak (0\.9\d|1\.00)\)\.$/);

    // Play the first section: raw audio bytes arrive and the position moves on from its start.
    await page.click(".me-hit >> nth=0");
    assert.equal(await positionText(page), "00:01.000");
    const block = page.waitForResponse((response) => response.url().endsWith("/ipc/me_audio"));
    await page.click(".me-play");
    const response = await block;
    assert.equal(response.status(), 200);
    assert.match(response.headers()["content-type"] ?? "", /^application\/octet-stream/);
    assert.equal((await response.body()).length, 24_000 * 8);
    assert.deepEqual(JSON.parse(response.request().postData() ?? "{}"), { id: 1, role: "printmaster", start: 48_000 });
    await page.waitForFunction(() => {
      const shown = document.querySelector(".me-transport > .me-time")?.textContent ?? "";
      return shown > "00:01.000";
    }, undefined, { timeout: 10_000 });
    assert.equal(await page.textContent(".me-play"), "Pause");

    // Switching the source while playing asks for the guide at the position reached.
    const guideBlock = page.waitForRequest((req) => req.url().endsWith("/ipc/me_audio") && JSON.parse(req.postData() ?? "{}").role === "guide");
    await page.click('.me-sources [data-source="guide"]');
    const asked = JSON.parse((await guideBlock).postData() ?? "{}");
    assert.ok(asked.start > 48_000, `the guide starts past the section's start (${asked.start})`);

    // Leaving the tab pauses playback; the position stays where it stopped.
    await page.click(QcTab);
    await page.click(MeTab);
    assert.equal(await page.textContent(".me-play"), "Play");
    const stopped = await positionText(page);
    await page.waitForTimeout(400);
    assert.equal(await positionText(page), stopped);
  },

  async me_refused({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = sharedFixtures();
    const page = await newPage();
    await openPage(page, backend);
    await chooseSources(page, backend, [files.mePrintmaster, files.meStem, files.meGuide44k]);
    await page.waitForSelector(".me-import .st-err");
    assert.equal(
      await page.textContent(".me-import .st-err"),
      "Insufficient data / Unable to analyseDialogue Guide · Unsupported PCM format (Sample rate: 44100 Hz (48,000 Hz required))",
    );
    assert.equal(await page.locator("button:has-text('Check alignment')").count(), 1);
    assert.equal(await page.locator(".me-scanbar").count(), 0);
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const shot = join(artifacts, "me-screen-refused-light.png");
    await page.screenshot({ path: shot });
    console.log(`e2e me_refused: wrote ${shot}`);

    // Audition is refused before a scan, whatever the id.
    const early = await request(backend, "POST", "/ipc/me_audio", { id: 1, role: "me", start: 0 });
    assert.equal(early.status >= 400, true);
    assert.equal(early.body, "Scan the aligned sources before auditioning.");
  },

  async me_screenshots({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = sharedFixtures();
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const shoot = async (shot, { scheme, language }) => {
      const path = join(artifacts, `me-screen-${shot}-${language === "en" ? scheme : language}.png`);
      await page.screenshot({ path, fullPage: true });
      console.log(`e2e me_screenshots: wrote ${path}`);
    };
    const page = await newPage();
    await openPage(page, backend);
    await chooseSources(page, backend, [files.mePrintmaster, files.meStem, files.meGuide]);
    await page.waitForSelector(".me-scanbar");
    await inEachLook(page, LOOKS, (look) => shoot("checked", look));
    await scan(page);
    await page.click(".me-hit >> nth=1");
    await inEachLook(page, LOOKS, (look) => shoot("results", look));
  },
};

await runCases("me_screen.mjs", cases, process.argv.slice(2), { browserArgs: ["--autoplay-policy=no-user-gesture-required"] });
