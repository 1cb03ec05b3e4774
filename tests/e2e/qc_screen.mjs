// The QC screen end to end: drop a master, read the verdict, the object count and the check
// rows, switch the spec, choose, check and export a master from the keyboard alone, survive a
// file that is not audio, and photograph a master and a plain multichannel WAV with the line
// that says how it was measured.
// Usage: node qc_screen.mjs [qc_drop | qc_export | qc_not_audio | qc_screenshots]…
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";

import {
  assertAccessibleInBothThemes,
  dropFile,
  env,
  inEachLook,
  LOOKS,
  exportedReportTab,
  openPage,
  pressUntilFocused,
  ready,
  request,
  requireCommand,
  runCases,
  sharedFixtures,
  testdataFolder,
} from "./harness.mjs";

/** The commands every case here needs. */
const COMMANDS = ["check_file"];

async function resultOf(page) {
  await page.waitForSelector(".file-card", { timeout: 60_000 });
  return {
    verdict: await page.textContent(".pill.large"),
    heading: await page.textContent(".file-card h2"),
    rows: await page.locator("tr.check-row").count(),
  };
}

/**
 * The first of the shared reference masters whose objects can be mapped, if they are here. (The
 * EBU renderer's test file names an upper-layer speaker outside the 7.1.4 bed, so its render plan
 * and with it the object list are refused.)
 */
function referenceMaster() {
  const folder = join(testdataFolder(), "adm-bwf", "dolby-dbmd");
  if (!existsSync(folder)) return undefined;
  const name = readdirSync(folder).sort().find((file) => file.toLowerCase().endsWith(".wav"));
  return name === undefined ? undefined : join(folder, name);
}

const cases = {
  async qc_drop({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = sharedFixtures();
    const page = await newPage();
    await openPage(page, backend);

    await dropFile(page, backend, files.admMaster);
    const built = await resultOf(page);
    assert.match(built.verdict ?? "", /^(PASS|WARN|FAIL|INCOMPLETE)$/);
    assert.equal(built.heading, "e2e_adm_master.wav");
    assert.ok(built.rows > 0, "the check table has rows");
    assert.equal(await page.textContent(".objmap-heading"), "Object positions · 2");

    // Choosing another spec checks the same file again against it.
    const specs = await page.$$eval(".spec-select option", (options) => options.map((option) => option.value));
    const other = specs.find((id) => id !== (specs[0] ?? ""));
    assert.ok(other, "the catalogue lists more than one spec");
    const rerun = page.waitForRequest((req) => req.url().endsWith("/ipc/check_file") && JSON.parse(req.postData() ?? "{}").spec === other);
    await page.selectOption(".spec-select", other);
    await rerun;
    await page.waitForFunction(
      (id) => document.querySelector(".checks h3") !== null && document.querySelector(".spec-select")?.value === id,
      other,
    );
    await resultOf(page);

    const reference = referenceMaster();
    if (reference === undefined) {
      console.log("e2e qc_drop: the reference ADM master part is skipped: ../shared/testdata/adm-bwf/dolby-dbmd is absent");
      return;
    }
    const referenceName = reference.slice(reference.lastIndexOf("/") + 1);
    await dropFile(page, backend, reference);
    await page.waitForFunction((name) => document.querySelector(".file-card h2")?.textContent === name, referenceName, {
      timeout: 60_000,
    });
    const real = await resultOf(page);
    assert.ok(real.rows > 0, "the reference master's check table has rows");
    assert.ok((await page.locator(".objmap-view").count()) === 2, "the reference master's objects are mapped");
  },

  // The whole road by keyboard alone: the file chosen through the drop zone's button, the check,
  // and the report exported with the header's button.
  async qc_export({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    await requireCommand(backend, "export_report");
    const files = sharedFixtures();
    const page = await newPage();
    await openPage(page, backend);
    await request(backend, "POST", "/__test/dialog-answers", [files.admMaster]);

    // From the top of the page to the drop zone's file button, and Enter: the file dialog answers.
    await pressUntilFocused(page, "Tab", '[data-tour="qc-open"]');
    await page.keyboard.press("Enter");
    const result = await resultOf(page);
    assert.equal(result.heading, "e2e_adm_master.wav");

    // The export button shows its label down to a window 900 px wide, and only its icon below;
    // the tabs stack their icon over their label below 820 px.
    const usual = page.viewportSize();
    for (const [width, labelled, stacked] of [
      [900, true, false],
      [899, false, false],
      [820, false, false],
      [819, false, true],
    ]) {
      await page.setViewportSize({ width, height: 800 });
      assert.equal(await page.locator(".export-button .export-label").isVisible(), labelled, `the export label at ${width} px`);
      const direction = await page.$eval(".tab", (tab) => getComputedStyle(tab).flexDirection);
      assert.equal(direction, stacked ? "column" : "row", `the tabs at ${width} px`);
    }
    await page.setViewportSize(usual);

    // Back to the header's export button, and Enter: the report opens in a tab of its own.
    await pressUntilFocused(page, "Shift+Tab", "button.export-button");
    const { tab, name } = await exportedReportTab(page, backend, () => page.keyboard.press("Enter"));
    assert.equal(name, "quelt-qc-e2e_adm_master.html");
    const text = await tab.textContent("body");
    assert.ok(text?.includes("e2e_adm_master.wav"), "the report names the master");
  },

  async qc_not_audio({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = sharedFixtures();
    const page = await newPage();
    await openPage(page, backend);
    await dropFile(page, backend, files.notAudio);
    await page.waitForSelector(".drop-zone .error-line", { timeout: 60_000 });
    const error = await page.textContent(".drop-zone .error-line");
    assert.ok(error && error.length > 0, "the backend's error text is shown");
    assert.equal(await page.locator(".file-card").count(), 0);
    await assertAccessibleInBothThemes(page, "the drop zone with an error");
    // The screen stays usable: the next drop is checked and shown.
    await dropFile(page, backend, files.admMaster);
    await resultOf(page);
    assert.equal(await page.locator(".error-line").count(), 0);
  },

  async qc_screenshots({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = sharedFixtures();
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const page = await newPage();
    await openPage(page, backend);
    await dropFile(page, backend, files.admMaster);
    await resultOf(page);
    await inEachLook(page, LOOKS.slice(0, 2), async ({ scheme }) => {
      const path = join(artifacts, `qc-screen-${scheme}.png`);
      await page.screenshot({ path });
      console.log(`e2e qc_screenshots: wrote ${path}`);
    });

    // A plain 7.1.4 WAV (no ADM chunks) is measured on its own PCM by the speakers its channel
    // mask names, the LFE left out; the line under the basis says so, in the page's language.
    await dropFile(page, backend, files.plain714);
    await page.waitForFunction(() => document.querySelector(".file-card h2")?.textContent === "e2e_encode_714.wav", null, {
      timeout: 60_000,
    });
    assert.equal(await page.textContent(".basis-label"), "Source PCM");
    // Its stamp is checked for contrast with the rest of the page in every look below.
    assert.equal(await page.textContent(".stamp"), "Not an Atmos Master");
    const lines = {
      en: "Weighted by the speakers the file's channel mask names. Left out of the loudness sum: channel 4 (LFE).",
      ja: "ファイルのチャンネルマスクが示すスピーカーで重み付けしています。ラウドネスの合計から除外：チャンネル 4（LFE）。",
    };
    await inEachLook(page, LOOKS, async ({ scheme, language }) => {
      assert.equal(await page.textContent(".source-channels"), lines[language]);
      const path = join(artifacts, `qc-plain-714-${language === "en" ? scheme : language}.png`);
      await page.screenshot({ path, fullPage: true });
      console.log(`e2e qc_screenshots: wrote ${path}`);
    });

    // A float 5.1 WAV with one NaN on its left channel at 0.5 s: no figure, a line that says
    // where the sample lies, and the failing row.
    await dropFile(page, backend, files.nan51);
    await page.waitForFunction(() => document.querySelector(".file-card h2")?.textContent === "e2e_nan_51.wav", null, {
      timeout: 60_000,
    });
    const nanLines = {
      en: ["not measurable", "NaN or infinite samples: 1, the first on channel 1 at 0.500 s. No loudness or peak is measured over them."],
      ja: ["測定不能", "NaN または無限大のサンプル：1 個、最初はチャンネル 1 の 0.500 秒。これらのサンプルではラウドネスもピークも測定しません。"],
    };
    await inEachLook(page, LOOKS, async ({ scheme, language }) => {
      const [figure, line] = nanLines[language];
      assert.ok((await page.textContent(".meters"))?.includes(figure), "the meters say the figures cannot be measured");
      assert.equal(await page.textContent(".non-finite"), line);
      const path = join(artifacts, `qc-nan-51-${language === "en" ? scheme : language}.png`);
      await page.screenshot({ path, fullPage: true });
      console.log(`e2e qc_screenshots: wrote ${path}`);
    });
  },
};

await runCases("qc_screen.mjs", cases);
