// The batch table end to end: drop a folder, read its rows and counts, open a row and come back,
// export the batch report; the same for the reference ADM masters when they are here.
// Usage: node batch.mjs [batch_drop_export | batch_screenshots]…
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";

import {
  dropUntilTaken,
  env,
  inEachLook,
  LOOKS,
  exportedReportTab,
  openPage,
  ready,
  runCases,
  sharedFiles,
  testdataFolder,
  writeFixtures,
} from "./harness.mjs";

/** The commands every case here needs. */
const COMMANDS = ["batch_dir", "export_batch_report"];

/**
 * The built fixtures in a folder named Album: an ADM master, a stereo WAV and a text file. The
 * cases only read it.
 */
function album() {
  return sharedFiles("album", (shared) => {
    const folder = join(shared, "Album");
    writeFixtures(folder);
    return folder;
  });
}

/** Drops a folder on the window and waits for its table. */
async function dropFolder(page, backend, folder) {
  const taken = (selector) => document.querySelector(selector) !== null;
  await dropUntilTaken(page, backend, folder, taken, ".dz-busy, .batch-table, .drop-zone .error-line");
  await page.waitForSelector(".batch-table", { timeout: 120_000 });
}

async function tableOf(page) {
  return {
    heading: await page.textContent(".batch-heading"),
    rows: await page.$$eval("tr.batch-row", (rows) => rows.map((row) => [...row.cells].map((cell) => cell.textContent))),
    summary: await page.textContent(".batch-summary"),
  };
}

/** Clicks the export button and reads the report in the tab the page opens for it. */
async function exportReport(page, backend) {
  const { tab, name } = await exportedReportTab(page, backend, () => page.click("button.export-button"));
  const sections = await tab.$$eval("section.file h2", (headings) => headings.map((h) => h.textContent));
  await tab.close();
  return { report: name, sections };
}

const cases = {
  async batch_drop_export({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const folder = album();
    const page = await newPage();
    await openPage(page, backend);

    await dropFolder(page, backend, folder);
    const table = await tableOf(page);
    assert.equal(table.heading, "Batch · 3 files");
    assert.deepEqual(
      table.rows.map((cells) => cells[1]),
      ["e2e_adm_master.wav", "e2e_stereo.wav", "notes.wav"],
    );
    const [master, stereo, notes] = table.rows;
    assert.match(master[0], /^(PASS|WARN|FAIL|n\/a)$/);
    assert.equal(master[2], "6ch · 4bed/2obj");
    assert.match(master[3], /^-\d+\.\d LUFS$/);
    assert.match(master[4], /^-\d+\.\d+ dBTP$/);
    assert.equal(stereo[2], "2ch · 0bed/0obj");
    assert.equal(notes[0], "FAIL");
    assert.ok(notes[2].length > 0, "the text file's row shows its error");
    assert.equal(notes[3], "");
    assert.match(table.summary, /^\d pass · \d warn · \d fail$/);
    assert.equal(await page.locator("tr.batch-row.clickable").count(), 2, "the error row is not clickable");

    // A row opens without a new check; the back button returns to the table.
    await page.click("tr.batch-row >> nth=0");
    await page.waitForFunction(() => document.querySelector(".file-card h2")?.textContent === "e2e_adm_master.wav");
    await page.click("button.back");
    await page.waitForSelector(".batch-table");

    const exported = await exportReport(page, backend);
    assert.equal(exported.report, "quelt-qc-batch-Album.html");
    assert.deepEqual(
      exported.sections.map((heading) => heading.replace(/^(PASS|WARN|FAIL|INCOMPLETE)/, "")),
      ["e2e_adm_master.wav", "e2e_stereo.wav"],
    );

    const reference = join(testdataFolder(), "adm-bwf", "dolby-dbmd");
    if (!existsSync(reference)) {
      console.log("e2e batch_drop_export: the reference masters part is skipped: ../shared/testdata/adm-bwf/dolby-dbmd is absent");
      return;
    }
    await dropFolder(page, backend, reference);
    await page.waitForFunction(() => document.querySelector(".batch-heading")?.textContent === "Batch · 7 files");
    const real = await tableOf(page);
    assert.deepEqual(
      real.rows.map((cells) => cells[1]),
      [0, 1, 2, 3, 4, 5, 6].map((i) => `sample_adm_file_${i}.wav`),
    );
    assert.equal(await page.locator("tr.batch-row .row-error").count(), 0, "every reference master is analysed");
    for (const cells of real.rows) assert.match(cells[2], /^\d+ch · \d+bed\/\d+obj$/);
    const realReport = await exportReport(page, backend);
    assert.equal(realReport.report, "quelt-qc-batch-dolby-dbmd.html");
    assert.equal(realReport.sections.length, 7);
  },

  async batch_screenshots({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const folder = album();
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const page = await newPage();
    await openPage(page, backend);
    await dropFolder(page, backend, folder);
    await inEachLook(page, LOOKS.slice(0, 2), async ({ scheme }) => {
      const path = join(artifacts, `batch-table-${scheme}.png`);
      await page.screenshot({ path });
      console.log(`e2e batch_screenshots: wrote ${path}`);
    });
  },
};

await runCases("batch.mjs", cases);
