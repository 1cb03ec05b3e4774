// The Series screen end to end: create a season, measure two 5.1 episodes written by FFmpeg, and
// find them again after a reload and after a restart of the backend on the same port; a
// corrupted stored series; an Atmos master with a NaN, whose message says where it lies;
// screenshots in both themes and in Japanese.
// Usage: node series.mjs [series_measure_keep | series_corrupted | series_non_finite |
// series_screenshots]…
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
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
  sharedFiles,
  sharedFixtures,
  shootLooks,
  skip,
} from "./harness.mjs";

const SERIES_KEY = "quelt-qc-series-v2";

/** The commands every case here needs. */
const COMMANDS = ["series_measure", "series_list_files"];

/**
 * Two seconds of 5.1 noise as FFmpeg writes it (WAVE_FORMAT_EXTENSIBLE, mask 0x60F), the
 * episode's level set by `gain`.
 */
function writeEpisode(folder, name, gain) {
  const path = join(folder, name);
  const run = spawnSync(
    "ffmpeg",
    [
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-f",
      "lavfi",
      "-i",
      "anoisesrc=seed=5:amplitude=0.25:duration=2:sample_rate=48000",
      "-af",
      `pan=5.1(side)|c0=${gain}*c0|c1=${gain}*c0|c2=${gain}*c0|c3=0.1*c0|c4=${gain}*c0|c5=${gain}*c0`,
      "-c:a",
      "pcm_s24le",
      path,
    ],
    { stdio: "inherit" },
  );
  if (run.error?.code === "ENOENT") skip("ffmpeg is not on PATH (scripts/install installs it)");
  if (run.status !== 0) throw new Error(`ffmpeg failed with status ${run.status}`);
  return path;
}

/** The second episode is 3 dB quieter than the first: it gets the listening cue. The cases only read them. */
function episodes() {
  return sharedFiles("episodes", (folder) => [
    writeEpisode(folder, "Show_S01E01.wav", 1),
    writeEpisode(folder, "Show_S01E02.wav", 0.708),
  ]);
}

async function openSeries(page) {
  await page.getByRole("tab", { name: "Series" }).click();
  await page.waitForSelector(".series-panel");
}

async function createSeason(page, name) {
  await page.getByRole("textbox", { name: "Series and season name" }).fill(name);
  await page.getByRole("button", { name: "Create season" }).click();
  await page.getByRole("group", { name: "Delivery version" }).waitFor();
}

/** Picks the files through the test shell's dialog answers and measures them as 5.1 Surround. */
async function measureSurround(page, backend, files) {
  await page.getByRole("button", { name: "5.1 Surround" }).click();
  const queued = await request(backend, "POST", "/__test/dialog-answers", [files]);
  assert.equal(queued.status, 200, JSON.stringify(queued.body));
  await page.getByRole("button", { name: "Choose episode files…" }).click();
  await page.waitForFunction((count) => document.querySelectorAll(".series-pending-row").length === count, files.length);
  await page.getByRole("button", { name: "Measure and save" }).click();
  await page.waitForFunction(
    (count) => document.querySelectorAll(".series-table tbody tr").length === count && !document.querySelector(".st-status"),
    files.length,
    { timeout: 60_000 },
  );
}

async function surroundTable(page) {
  await page.getByRole("button", { name: "5.1 Surround" }).click();
  await page.waitForSelector(".series-table");
  return page.$$eval(".series-table tbody tr", (rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));
}

const cases = {
  async series_measure_keep({ onCleanup, newPage }) {
    const first = await ready(onCleanup, COMMANDS);
    const files = episodes();
    const page = await newPage();
    await openPage(page, first);
    await openSeries(page);
    await createSeason(page, "Show S1");
    await measureSurround(page, first, files);

    const measured = await surroundTable(page);
    assert.deepEqual(
      measured.map((cells) => [cells[0], cells[1], cells[7]]),
      [
        ["EP01", "Show_S01E01.wav", ""],
        ["EP02", "Show_S01E02.wav", "Listen first"],
      ],
    );
    for (const cells of measured) assert.match(cells[2], /^−\d+\.\d$/, "integrated loudness with one decimal");
    assert.match(measured[1][5], /^−3\.\d$/, "EP02 is about 3 LU below EP01");
    assert.equal(await page.locator(".filecard.err").count(), 0, "no message");

    await page.reload();
    await page.waitForSelector(".spec-select option", { state: "attached" });
    await openSeries(page);
    assert.deepEqual(await surroundTable(page), measured, "both episodes after a reload");

    // The page origin is the backend's fixed port, so the stored series survives a restart.
    await first.stop();
    const second = await ready(onCleanup, COMMANDS, { port: first.port });
    await openPage(page, second);
    await openSeries(page);
    assert.deepEqual(await surroundTable(page), measured, "both episodes after a restart");
  },

  async series_corrupted({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = episodes();
    const page = await newPage();
    const corrupted = '{"selected":"S1","seasons":[{"name":"S1","tracks":{"stereo":{"reference":null,"episodes":[{"number":0}]}}}]}';
    await openPage(page, backend);
    await page.evaluate(([key, text]) => localStorage.setItem(key, text), [SERIES_KEY, corrupted]);
    await page.reload();
    await page.waitForSelector(".spec-select option", { state: "attached" });
    await openSeries(page);

    assert.equal(await page.textContent(".series-panel [role=alert]"), "The saved Series data could not be read.");
    assert.equal(await page.getByRole("textbox", { name: "Series and season name" }).count(), 0, "no season can be made");
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), SERIES_KEY), corrupted, "the stored text is kept");
    // The rest of the page is unharmed.
    await page.getByRole("tab", { name: "QC" }).click();
    await page.waitForSelector(".drop-zone");

    // Once the damaged record is gone (the user cleared it), the screen measures as before.
    await page.evaluate((key) => localStorage.removeItem(key), SERIES_KEY);
    await page.reload();
    await page.waitForSelector(".spec-select option", { state: "attached" });
    await openSeries(page);
    await createSeason(page, "S1");
    await measureSurround(page, backend, files);
  },

  async series_non_finite({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const { nanAdm } = sharedFixtures();
    const page = await newPage();
    await openPage(page, backend);
    await openSeries(page);
    await createSeason(page, "Show S1");
    await page.getByRole("button", { name: "Dolby Atmos" }).click();
    const queued = await request(backend, "POST", "/__test/dialog-answers", [[nanAdm]]);
    assert.equal(queued.status, 200, JSON.stringify(queued.body));
    await page.getByRole("button", { name: "Choose episode files…" }).click();
    await page.waitForSelector(".series-pending-row");
    // Its name carries no episode number: the user gives one.
    await page.getByRole("spinbutton").fill("3");
    await page.getByRole("button", { name: "Measure and save" }).click();
    await page.waitForSelector(".series-panel [role=alert] li", { timeout: 60_000 });
    // The measurement's word, then where the sample lies, in the page's language.
    const messages = {
      en: "e2e_nan_adm.wav · QC could not obtain a usable Atmos render measurement for this master. NaN or infinite samples: 1, the first on channel 2 at 0.500 s. No loudness or peak is measured over them.",
      ja: "e2e_nan_adm.wav · このマスターでは、使える Atmos レンダーの測定値を得られませんでした。NaN または無限大のサンプル：1 個、最初はチャンネル 2 の 0.500 秒。これらのサンプルではラウドネスもピークも測定しません。",
    };
    await shootLooks(page, "series-nan", {
      fullPage: true,
      before: async (look) => assert.equal(await page.textContent(".series-panel [role=alert] li"), messages[look.language]),
    });
  },

  async series_screenshots({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = episodes();
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const page = await newPage();
    await openPage(page, backend);
    await page.getByRole("tab").nth(5).click();
    await page.waitForSelector(".series-panel");
    await page.locator(".series-new input").fill("Show S1");
    await page.locator(".series-new button").click();
    await page.locator(".series-switch button").nth(1).click();
    await request(backend, "POST", "/__test/dialog-answers", [files]);
    await page.locator(".series-pick button").first().click();
    await page.waitForSelector(".series-pending-row");
    await page.locator(".series-actions button").first().click();
    await page.waitForFunction(() => document.querySelectorAll(".series-table tbody tr").length === 2, undefined, {
      timeout: 60_000,
    });
    // A pending file below the table's card shows the selection controls too.
    await request(backend, "POST", "/__test/dialog-answers", [[files[0]]]);
    await page.locator(".series-pick button").first().click();
    await page.waitForSelector(".series-pending-row");
    await inEachLook(page, LOOKS, async ({ scheme, language }) => {
      const path = join(artifacts, `series-${scheme}-${language}.png`);
      await page.screenshot({ path, fullPage: true });
      console.log(`e2e series_screenshots: wrote ${path}`);
    });
  },
};

await runCases("series.mjs", cases);
