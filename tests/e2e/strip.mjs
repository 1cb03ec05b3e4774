// The strip panel end to end: drop a generated master with silent objects, open the strip, save
// the new master, read its name and the bytes saved, see the new master checked; the source is
// unchanged. Screenshots in both themes and in Chinese.
// Usage: node strip.mjs [strip_saves_new_master | strip_screenshots]…
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

import {
  dropFile,
  env,
  inEachLook,
  LOOKS,
  openPage,
  ready,
  request,
  runCases,
  showLook,
  writeSilentObjectsMaster,
} from "./harness.mjs";

// The backend's registry goes into the test's folder, not the user's.
const registryIn = (folder) => ({ XDG_DATA_HOME: join(folder, "data") });

/** The commands every case here needs. */
const COMMANDS = ["strip_plan", "strip_silent_objects"];

const hash = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");
const gigabytes = (bytes) => (Math.floor(bytes / 10_000_000) / 100).toFixed(2);

/** Strips the dropped master into `out` through the panel and waits for the new master's check. */
async function strip(page, backend, out) {
  await page.waitForSelector("button.strip-button");
  const answered = await request(backend, "POST", "/__test/dialog-answers", [out]);
  assert.equal(answered.status, 200);
  await page.click("button.strip-button");
  await page.waitForSelector(".strip-inline", { timeout: 120_000 });
  await page.waitForFunction(() => document.querySelector(".file-card h2")?.textContent === "master_nosilent.wav", undefined, {
    timeout: 120_000,
  });
}

const cases = {
  async strip_saves_new_master({ onCleanup, newPage, workFolder }) {
    const folder = workFolder();
    const backend = await ready(onCleanup, COMMANDS, { env: registryIn(folder) });
    const source = writeSilentObjectsMaster(join(folder, "masters", "master.wav"));
    const before = hash(source);
    const page = await newPage();
    await openPage(page, backend);
    await dropFile(page, backend, source);

    await page.waitForSelector("tr.strip-row");
    assert.equal(await page.textContent("button.strip-button"), "Remove silent objects…");
    assert.equal(
      await page.textContent(".strip-hint"),
      "Saves a new ADM BWF without these objects. The original file is not changed.",
    );
    const out = join(folder, "masters", "master_nosilent.wav");
    await strip(page, backend, out);

    const text = await page.textContent(".strip-inline");
    assert.equal(
      text,
      `New master saved without 2 silent objects (${gigabytes(statSync(source).size)} GB → ${gigabytes(statSync(out).size)} GB) ` +
        "and checked again below. The original file is unchanged.",
    );
    assert.equal(await page.getAttribute(".file-card h2", "title"), out);
    assert.equal(await page.textContent(".facts .fact:nth-child(2) dd"), "6", "the new master has six channels");
    assert.ok(statSync(out).size < statSync(source).size);
    assert.equal(hash(source), before, "the source is unchanged");
    assert.deepEqual(readdirSync(join(folder, "masters")).sort(), ["master.wav", "master_nosilent.wav"]);
    assert.deepEqual(readdirSync(join(folder, "data", "com.parvine.quelt.qc", "strip-scratch")), []);

    // Away from the QC tab the notice stands in the banner with the new master's name.
    await page.click('.tab[data-workspace="encode"]');
    const banner = await page.textContent(".notice .notice-text");
    assert.ok(banner.startsWith("master.wav: New master saved without 2 silent objects"), banner);
    assert.ok(banner.includes(`: ${out}. The original file is unchanged.`), banner);

    // A second strip onto the same name is refused, and the new master stays as it was.
    await page.click('.tab[data-workspace="qc"]');
    const made = hash(out);
    await dropFile(page, backend, source);
    await request(backend, "POST", "/__test/dialog-answers", [out]);
    await page.click("button.strip-button");
    await page.waitForSelector(".strip-inline.error");
    assert.equal(
      await page.textContent(".strip-inline.error"),
      `Silent objects were not removed: output already exists: ${out} (refusing to overwrite)`,
    );
    assert.equal(hash(out), made);
    assert.equal(hash(source), before);
  },

  async strip_screenshots({ onCleanup, newPage, workFolder }) {
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const work = workFolder();
    // The saved-master line is written in the language of the moment it is saved, so each
    // language strips a master of its own.
    for (const looks of [[LOOKS[0], LOOKS[1]], [{ scheme: "light", language: "cn" }]]) {
      const folder = join(work, looks[0].language);
      mkdirSync(folder, { recursive: true });
      const backend = await ready(onCleanup, COMMANDS, { env: registryIn(folder) });
      const source = writeSilentObjectsMaster(join(folder, "masters", "master.wav"));
      const page = await newPage();
      const shoot = async (shot, shown, { scheme, language }) => {
        await page.locator(shown).scrollIntoViewIfNeeded();
        const path = join(artifacts, `strip-${shot}-${language === "en" ? scheme : language}.png`);
        await page.screenshot({ path });
        console.log(`e2e strip_screenshots: wrote ${path}`);
      };
      await openPage(page, backend);
      await showLook(page, looks[0]);
      await dropFile(page, backend, source);
      await page.waitForSelector("tr.strip-row");
      // The offer as the user meets it: the check has ended, so the button is enabled.
      await page.waitForSelector("button.strip-button:not([disabled])");
      await inEachLook(page, looks, (look) => shoot("offer", "tr.strip-row", look));
      await strip(page, backend, join(folder, "masters", "master_nosilent.wav"));
      await inEachLook(page, looks, (look) => shoot("done", ".strip-inline", look));
    }
  },
};

await runCases("strip.mjs", cases);
