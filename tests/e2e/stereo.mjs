// The Stereo screen end to end: drop a stereo master, read its tiles and the eight platform
// rows, export the report and open it; two quick drops show only the second; an ADM master is
// refused with the backend's text and the screen stays usable; at 900 px the screen's cards in
// every language and the report's sections hold their tables (they wrap rather than overflow);
// screenshots in both themes, in Japanese and in German.
// Usage: node stereo.mjs [stereo_drop_export | stereo_two_drops | stereo_refused | stereo_screenshots]…
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";

import {
  assertAccessibleInBothThemes,
  env,
  inEachLook,
  LOOKS,
  exportedReportTab,
  openPage,
  overflowing,
  pageSettled,
  ready,
  request,
  runCases,
  sharedFixtures,
} from "./harness.mjs";

const MINUS = "\u2212";

/** The narrowest window the screens are laid out for. */
const NARROW = { width: 900, height: 780 };

/** Every language of the language menu. */
const LANGUAGES = ["en", "zh", "cn", "ja", "ko", "de", "fr", "es"];

/** The commands every case here needs. */
const COMMANDS = ["stereo_measure", "export_stereo_report"];

/** The page with its Stereo tab shown. */
async function openStereo(page, backend) {
  await openPage(page, backend);
  await page.click('[role="tab"][data-workspace="stereo"]');
  await page.waitForSelector(".stereo-screen .drop-zone");
}

/**
 * Drops `path` on the Stereo tab. The page hears drops over its event stream, which connects on
 * its own time, so the drop is repeated until the screen shows that it took it.
 */
async function dropOnStereo(page, backend, path) {
  const taken = () => document.querySelector(".st-status, .st-error") !== null || document.querySelector(".drop-zone") === null;
  for (let attempt = 0; attempt < 40; attempt += 1) {
    const sent = await request(backend, "POST", "/__test/drag-drop", { type: "drop", paths: [path] });
    if (sent.status !== 200) throw new Error(`drag-drop answered ${sent.status}: ${JSON.stringify(sent.body)}`);
    try {
      await page.waitForFunction(taken, undefined, { timeout: 500 });
      return;
    } catch {
      // not heard yet: the event stream is still connecting
    }
  }
  throw new Error(`the page never took the drop of ${path}`);
}

/** Waits until the screen shows the measurement of `name`. */
async function measured(page, name) {
  await page.waitForFunction(
    (fileName) => document.querySelector(".st-file")?.textContent === fileName && document.querySelector(".st-status") === null,
    name,
    { timeout: 60_000 },
  );
}

const cases = {
  async stereo_drop_export({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = sharedFixtures();
    const stereo = join(files.admMaster, "..", "e2e_stereo.wav");
    const page = await newPage();
    await openStereo(page, backend);

    await dropOnStereo(page, backend, stereo);
    await measured(page, "e2e_stereo.wav");
    const tiles = await page.$$eval(".st-tiles .meter", (meters) =>
      meters.map((meter) => [meter.querySelector(".meter-label")?.textContent, meter.querySelector(".meter-value")?.textContent]),
    );
    assert.deepEqual(
      tiles.map(([label]) => label),
      ["Integrated", "Loudness Range", "True peak", "Sample peak"],
    );
    // A 1 kHz tone at −16 dBFS on both channels.
    const [integrated, range, truePeak, samplePeak] = tiles.map(([, value]) => value);
    assert.match(integrated, new RegExp(`^${MINUS}1[0-9]\\.\\d LUFS$`));
    assert.match(range, /^(\d+\.\d|—) LU$/);
    assert.equal(truePeak, `${MINUS}16.0 dBTP`);
    assert.equal(samplePeak, `${MINUS}16.0 dBFS`);
    const headlines = await page.$$eval(".st-headline", (lines) => lines.map((line) => line.textContent));
    assert.equal(headlines.length, 1);
    assert.match(headlines[0], /^\u22121\d\.\d LUFS\. Spotify (\(default setting\) will turn it up|will only turn it up) by \d+\.\d dB/);

    const rows = await page.$$eval("tr.st-row", (trs) => trs.map((tr) => [...tr.cells].map((cell) => cell.textContent)));
    assert.equal(rows.length, 8);
    assert.deepEqual(
      rows.map((cells) => cells[0]),
      [
        "Spotify (Normal, default)Loudness normalization",
        "Spotify (Loud)Loudness normalization",
        "Spotify (Quiet)Loudness normalization",
        "Apple PodcastsDelivery target ±1.0 LU",
        "Apple MusicLoudness normalization",
        "YouTubeLoudness normalization",
        "Amazon MusicLoudness normalization",
        "DeezerLoudness normalization",
      ],
    );
    assert.equal(rows[0][1], `${MINUS}14.0 LUFS`);
    assert.equal(rows[1][3], "platform limiter");
    assert.equal(rows[4].length, 3, "a platform that publishes nothing has one merged cell");
    assert.equal(rows[4][1], "not published");
    assert.equal(rows[0][5], "support.spotify.com2026-11-05");

    const { tab: viewer, name } = await exportedReportTab(page, backend, () => page.click("button:has-text('Export report')"));
    assert.equal(name, "quelt-qc-stereo-e2e_stereo.html");
    await viewer.setViewportSize(NARROW);
    assert.equal(await viewer.textContent("h1"), "QUELT QC Stereo Report");
    assert.equal(await viewer.textContent("section.file h2"), "e2e_stereo.wav");
    const tables = await viewer.$$eval("table.checks", (all) => all.map((table) => table.querySelectorAll("tbody tr").length));
    assert.deepEqual(tables, [4, 8]);
    // The platform table wraps its words and its source addresses inside the section.
    assert.deepEqual(await overflowing(viewer, "section.file"), []);
    assert.ok(await viewer.evaluate(() => document.documentElement.scrollWidth <= innerWidth), "the report scrolls sideways");
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    await viewer.screenshot({ path: join(artifacts, "stereo-report.png"), fullPage: true });
    await viewer.close();
  },

  async stereo_two_drops({ onCleanup, newPage, workFolder }) {
    const backend = await ready(onCleanup, COMMANDS);
    const folder = workFolder();
    const files = sharedFixtures();
    const stereo = join(files.admMaster, "..", "e2e_stereo.wav");
    const first = join(folder, "first.wav");
    const second = join(folder, "second.wav");
    copyFileSync(stereo, first);
    copyFileSync(stereo, second);
    const page = await newPage();

    // Every measurement of the first file is held back until the second has been answered.
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    let firstSent = 0;
    let firstDone = 0;
    await page.route("**/ipc/stereo_measure", async (route) => {
      if (route.request().postDataJSON()?.path === first) {
        firstSent += 1;
        await held;
      }
      await route.continue();
    });
    page.on("requestfinished", (finished) => {
      if (finished.url().endsWith("/ipc/stereo_measure") && finished.postDataJSON()?.path === first) firstDone += 1;
    });
    await openStereo(page, backend);

    await dropOnStereo(page, backend, first);
    assert.match(await page.textContent(".st-status"), /first\.wav · Measuring…/);
    await dropOnStereo(page, backend, second);
    await measured(page, "second.wav");

    release();
    for (let attempt = 0; attempt < 300 && (firstSent === 0 || firstDone < firstSent); attempt += 1) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(firstSent > 0 && firstDone === firstSent, "the first file's answers arrived");
    await pageSettled(page);
    assert.equal(await page.textContent(".st-file"), "second.wav");
    assert.equal(await page.locator(".st-status").count(), 0);
    assert.equal(await page.locator("tr.st-row").count(), 8);
  },

  async stereo_refused({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = sharedFixtures();
    const stereo = join(files.admMaster, "..", "e2e_stereo.wav");
    const page = await newPage();
    await openStereo(page, backend);

    await dropOnStereo(page, backend, files.admMaster);
    await page.waitForSelector(".st-error", { timeout: 60_000 });
    assert.equal(await page.textContent(".st-error"), "This is a Dolby Atmos ADM master. Check it in the QC tab.");
    assert.equal(await page.locator(".stereo-screen .drop-zone").count(), 1, "the drop zone comes back");
    await assertAccessibleInBothThemes(page, "the Stereo screen with an error");

    await dropOnStereo(page, backend, stereo);
    await measured(page, "e2e_stereo.wav");
    assert.equal(await page.locator(".st-error").count(), 0);
  },

  async stereo_screenshots({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = sharedFixtures();
    const stereo = join(files.admMaster, "..", "e2e_stereo.wav");
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const page = await newPage();
    await page.setViewportSize(NARROW);
    await openStereo(page, backend);
    await inEachLook(page, LOOKS, async ({ scheme, language }) => {
      const path = join(artifacts, `stereo-empty-${scheme}-${language}.png`);
      await page.screenshot({ path });
      console.log(`e2e stereo_screenshots: wrote ${path}`);
    });
    await dropOnStereo(page, backend, stereo);
    await measured(page, "e2e_stereo.wav");
    await inEachLook(
      page,
      LANGUAGES.map((language) => ({ scheme: "light", language })),
      async ({ language }) => {
        assert.deepEqual(await overflowing(page, ".stereo-screen .card"), [], `the Stereo screen in ${language}`);
      },
    );
    await inEachLook(page, [...LOOKS, { scheme: "dark", language: "de" }], async ({ scheme, language }) => {
      const path = join(artifacts, `stereo-screen-${scheme}-${language}.png`);
      await page.screenshot({ path, fullPage: true });
      console.log(`e2e stereo_screenshots: wrote ${path}`);
    });
  },
};

await runCases("stereo.mjs", cases);
