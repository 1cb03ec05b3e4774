// The Album screen end to end: drop a generated album folder, watch the measurement's progress
// reach the last track, read the table, change the reference track, export and open the album
// report; screenshots in both themes and in Japanese.
// Usage: node album.mjs [album_measure_export | album_screenshots]…
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import {
  dropUntilTaken,
  env,
  inEachLook,
  listenToEvents,
  LOOKS,
  exportedReportTab,
  openPage,
  ready,
  runCases,
  sharedFiles,
  writeAlbumFixtures,
} from "./harness.mjs";

const TITLES = ["01 Opening ADM", "02 Night Drive ADM", "03 Interlude ADM", "04 Home ADM"];

/** The commands every case here needs. */
const COMMANDS = ["album_measure", "album_table", "export_album_report"];

/** The generated album folder; the cases only read it. */
const albumFolder = () => sharedFiles("album", (folder) => writeAlbumFixtures(join(folder, "Night Drive")));

/** The page on the Album tab. */
async function albumPage(newPage, backend) {
  const page = await newPage();
  await openPage(page, backend);
  await page.click('[role="tab"] >> nth=4');
  await page.waitForSelector(".al-tab .dropzone");
  return page;
}

/** Drops the folder on the window and waits for its table; a measurement that fails ends the case. */
async function dropAlbum(page, backend, folder) {
  const taken = (selector) => document.querySelector(selector) !== null;
  await dropUntilTaken(page, backend, folder, taken, ".al-progress, .al-table, .al-err");
  await page.waitForSelector(".al-table, .al-err", { timeout: 120_000 });
  const error = await page.$(".al-err");
  if (error) throw new Error(`the measurement failed: ${await error.textContent()}`);
}

/** Each row's cells: number, title, stereo, Atmos (with its basis), difference, deviation, status, note. */
async function rowsOf(page) {
  return page.$$eval(".al-table tbody tr", (rows) =>
    rows.map((row) => [...row.cells].map((cell) => cell.textContent)),
  );
}

/** Records every phase line the page shows while it measures. */
async function recordPhases(page) {
  await page.evaluate(() => {
    window.__phases = [];
    new MutationObserver(() => {
      const phase = document.querySelector(".al-phase")?.textContent;
      if (phase && window.__phases.at(-1) !== phase) window.__phases.push(phase);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

const statusesOf = (rows) => rows.map((cells) => cells[6]);

const cases = {
  async album_measure_export({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const folder = albumFolder();
    const page = await albumPage(newPage, backend);
    const events = await listenToEvents(backend, onCleanup);
    await recordPhases(page);

    await dropAlbum(page, backend, folder);

    // Every pair reported its progress, up to the last of four.
    let progress = [];
    for (let attempt = 0; attempt < 100 && progress.length < 4; attempt += 1) {
      progress = events.events("album-progress");
      if (progress.length < 4) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(progress.map((event) => event.done).sort(), [1, 2, 3, 4]);
    assert.ok(progress.every((event) => event.total === 4));
    assert.deepEqual(progress.map((event) => event.current).sort(), TITLES);
    // What the page showed while it measured: the folder, then the counts as they came.
    const phases = await page.evaluate(() => window.__phases);
    assert.ok(phases.length > 0, "the page showed that it was measuring");
    for (const phase of phases) assert.match(phase, /^Night Drive · Measuring…( [1-4]\/4 · \d\d [A-Za-z ]+ ADM)?$/);
    console.log(`e2e album_measure_export: the page showed ${JSON.stringify(phases)}`);

    assert.equal(await page.textContent(".al-dir"), "Night Drive");
    assert.equal(
      await page.textContent(".al-headline"),
      "1 track(s) drift more than ±2.0 LU from the album's Atmos/stereo relationship.",
    );
    const rows = await rowsOf(page);
    assert.deepEqual(
      rows.map((cells) => cells[1]),
      TITLES,
    );
    assert.deepEqual(statusesOf(rows), ["PASS", "PASS", "WARN", "PASS"]);
    for (const cells of rows) {
      assert.match(cells[2], /^\u2212\d+\.\d$/, "stereo level");
      assert.match(cells[3], /^\u2212\d+\.\drender-[\w.-]+$/, "Atmos level and its basis");
      assert.match(cells[4], /^[+\u2212]\d+\.\d$/, "difference");
    }
    // The quiet stereo master of the third track: about 6 dB further from the median.
    assert.match(rows[2][5], /^\+[5-6]\.\d$/);

    await page.click("details.al-skipped summary");
    const skipped = await page.$$eval(".al-skipped li", (items) =>
      items.map((item) => [item.querySelector(".nm")?.textContent, item.querySelector(".al-note")?.textContent ?? ""]),
    );
    assert.deepEqual(
      skipped.map(([name]) => name),
      ["05 Caf\uFFFD.wav", "notes.wav", "trailer.mp4"],
    );
    assert.equal(skipped[0][1], "the file name \"05 Caf\uFFFD.wav\" is not valid UTF-8; rename the file to include it");
    assert.equal(skipped[2][1], "not a WAV, BWF or W64 file");
    for (const [, reason] of skipped) assert.ok(!reason.includes(folder), `"${reason}" names the folder's path`);

    // The third track as the reference: it passes, the others drift from it.
    await page.selectOption(".al-ref", "2");
    await page.waitForFunction(() => document.querySelectorAll(".al-table .pill.warn").length === 3);
    const againstThird = await rowsOf(page);
    assert.deepEqual(statusesOf(againstThird), ["WARN", "WARN", "PASS", "WARN"]);
    assert.equal(againstThird[2][5], "+0.0");
    assert.equal(await page.inputValue(".al-ref"), "2");
    assert.match(await page.textContent(".al-ref-delta"), /^Reference difference \+\d+\.\d dB$/);

    const { tab: viewer, name } = await exportedReportTab(page, backend, () => page.click(".al-foot .dz-btn2"));
    assert.equal(name, "quelt-qc-album-Night Drive.html");
    const facts = await viewer.$$eval("table.facts td", (cells) => cells.map((cell) => cell.textContent));
    assert.equal(facts[0], "track 3");
    assert.ok(facts.includes("Night Drive"), JSON.stringify(facts));
    const labels = await viewer.$$eval("table.checks tbody tr:not(.notrow) td:last-child", (cells) =>
      cells.map((cell) => cell.textContent),
    );
    assert.deepEqual(labels, ["WARN", "WARN", "PASS", "WARN"]);
    const html = await viewer.content();
    assert.ok(!html.includes(folder), "the report names files, not where they lie");
    await viewer.close();
    assert.equal(await page.locator(".al-err").count(), 0);
  },

  async album_screenshots({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const folder = albumFolder();
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const shoot = async (name) => {
      const path = join(artifacts, `${name}.png`);
      await page.screenshot({ path, fullPage: true });
      console.log(`e2e album_screenshots: wrote ${path}`);
    };
    const page = await albumPage(newPage, backend);
    await inEachLook(page, LOOKS.slice(0, 1), () => shoot("album-dropzone-light"));
    await dropAlbum(page, backend, folder);
    await page.click("details.al-skipped summary");
    await inEachLook(page, LOOKS, ({ scheme, language }) => shoot(`album-table-${language === "en" ? scheme : language}`));
  },
};

await runCases("album.mjs", cases);
