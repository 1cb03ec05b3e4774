// The Ship screen end to end: QC a generated master, go to Ship, fill the fields, preview the
// plan (blocked for want of stereo evidence until that is acknowledged), dry-run it, write the
// delivery, verify it, and read the manifest written to disk; a file in the delivery that is not
// the plan's is named, a killed run's scratch file is not in the way; a Wave64 master is blocked
// with what to do; a master that fails QC is offered Allow fail beside the missing stereo
// evidence's box, ships once both are ticked, and is offered neither Allow fail nor the main
// button beside a DAMF that no box covers; a delivery into a read-only folder ends incomplete,
// says why above Resume, and once the folder takes files Resume completes it and its manifest
// says it was resumed. Long names and the longer labels of other languages keep the card's
// buttons and the plan's table inside their cards, in a wide and a narrow window; and the plan
// goes with the QC view's file ("Go to start").
// Usage: node ship_screen.mjs [ship_flow | ship_wave64 | ship_screenshots | ship_allow_fail | ship_failure | ship_long_names]…
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  dropFile,
  env,
  inEachLook,
  LOOKS,
  openPage,
  overflowing,
  ready,
  request,
  runCases,
  sharedFixtures,
  shootLooks,
  skip,
} from "./harness.mjs";

/** The commands every case here needs. */
const COMMANDS = ["check_file", "ship_execute"];

/** QCs the master (against `spec` when given), opens the Ship tab and fills the delivery fields. */
async function fillShip(page, backend, master, { spec } = {}) {
  if (spec !== undefined) await page.selectOption(".spec-select", spec);
  await dropFile(page, backend, master);
  await page.waitForSelector(".file-card", { timeout: 60_000 });
  await page.click('[data-tour="tab-ship"]');
  await page.waitForSelector(".ship-screen select option[value='dolby-generic']", { state: "attached" });
  await page.selectOption(".ship-screen select", "dolby-generic");
  const inputs = page.locator(".ship-screen .ship-input input:not([disabled])");
  await inputs.nth(0).fill("My Artist");
  await inputs.nth(1).fill("My Album");
  await inputs.nth(4).fill("My Song");
}

/** A backend and a page on the Ship screen with `master` checked (against `spec` when given) and the fields filled. */
async function openShip(onCleanup, newPage, master, { spec } = {}) {
  const backend = await ready(onCleanup, COMMANDS);
  const artifacts = env("QUELT_E2E_ARTIFACTS");
  mkdirSync(artifacts, { recursive: true });
  const page = await newPage();
  await openPage(page, backend);
  await fillShip(page, backend, master, { spec });
  return { backend, page, artifacts };
}

/** Chooses `folder` as the destination (or the DAMF folder, `row` "ship-damf") through the test shell's folder dialog. */
async function chooseDestination(page, backend, folder, row = "ship-dest") {
  mkdirSync(folder, { recursive: true });
  await request(backend, "POST", "/__test/dialog-answers", [folder]);
  await page.click(`[data-tour="${row}"] button`);
  await page.waitForFunction(
    ({ row, name }) => document.querySelector(`[data-tour="${row}"] .ship-value`)?.textContent === name,
    { row, name: folder.split("/").pop() },
  );
}

/**
 * Makes `folder` a folder in which nothing can be created: mode 0555, and for root, whom modes do
 * not stop, the immutable attribute as well; both are taken off by `unlock` or when the case
 * ends. Answers the system's reason a creation inside meets, or skips the case when neither
 * holds here.
 */
function readOnlyFolder(folder, onCleanup) {
  const chattr = (flag) => spawnSync("chattr", [flag, folder], { stdio: "ignore" }).status === 0;
  mkdirSync(folder, { recursive: true });
  chmodSync(folder, 0o555);
  let locked = true;
  const unlock = () => {
    if (!locked) return;
    locked = false;
    if (process.getuid() === 0) chattr("-i");
    chmodSync(folder, 0o755);
  };
  onCleanup(unlock);
  if (process.getuid() !== 0) return { reason: "Permission denied (os error 13)", unlock };
  if (!chattr("+i")) skip("running as root, whom modes do not stop, and chattr +i does not hold here");
  return { reason: "Operation not permitted (os error 1)", unlock };
}

/** Ticks every override the plan offers, so that a plan blocked only by them can be delivered. */
async function tickOverrides(page) {
  for (const box of await page.locator(".ship-option input[type=checkbox]:not([disabled])").all()) await box.check();
}

async function planAndShip(page, backend, out) {
  await page.click("text=Preview delivery");
  await page.waitForSelector(".ship-entries tbody tr");
  assert.match(await page.textContent(".ship-blocked"), /No stereo evidence/);
  await tickOverrides(page);
  await chooseDestination(page, backend, out);
  const go = page.locator(".ship-go");
  assert.equal(await go.textContent(), "Dry-run");
  await go.click();
  await page.waitForSelector(".ship-result");
  assert.match(await page.textContent(".ship-result p"), /dry_run_only$/);
  await page.check('[data-tour="ship-write"] input[type=checkbox]');
  assert.equal(await go.textContent(), "Ship");
  await go.click();
  await page.waitForFunction(() => document.querySelector(".ship-result p")?.textContent?.endsWith("ready"));
  assert.equal(await page.locator(".ship-blocked").count(), 0, "the acknowledged blocker is gone once the delivery went through");
}

const cases = {
  async ship_flow({ onCleanup, newPage, workFolder }) {
    const backend = await ready(onCleanup, COMMANDS);
    const work = workFolder();
    const files = sharedFixtures();
    const before = readFileSync(files.admMaster);
    const page = await newPage();
    await openPage(page, backend);
    await fillShip(page, backend, files.admMaster);
    const out = join(work, "out");
    await planAndShip(page, backend, out);

    await page.click(".ship-verify");
    await page.waitForSelector(".ship-verify-line");
    assert.match(await page.textContent(".ship-verify-line"), /^Verify: ok - all 1 files match the manifest\.$/);

    const manifestPath = await page.textContent(".ship-artifacts li:first-child code");
    assert.ok(manifestPath.startsWith(out + "/"), manifestPath);
    const manifest = JSON.parse(readFileSync(manifestPath, "utf8"));
    assert.equal(manifest.status, "Complete");
    assert.equal(manifest.profile_id, "dolby-generic");
    assert.equal(manifest.entries.length, 1);
    assert.ok(existsSync(manifest.entries[0].dest_path));
    assert.deepEqual(readFileSync(manifest.entries[0].dest_path), before);
    assert.deepEqual(readFileSync(files.admMaster), before, "the master is untouched");

    // A file of someone else's in the delivery is named; the hidden scratch file a killed run
    // left (named after a process that is gone) is removed by the next delivery.
    const root = join(out, "DolbyAtmos", "MyArtist-MyAlbum");
    const foreign = join(root, "notes.txt");
    writeFileSync(foreign, "mine");
    const killed = spawnSync("true").pid;
    const scratch = join(root, "ADMBWF", `.quelt-ship.${killed}.7.01_MySong.wav.part`);
    writeFileSync(scratch, "half a copy");
    await page.locator(".ship-go").click();
    await page.waitForSelector(".ship-error");
    assert.equal(await page.textContent(".ship-error"), `Error destination tree has 1 foreign file(s); refusing to ship: ${foreign}`);
    rmSync(foreign);
    await page.locator(".ship-go").click();
    await page.waitForFunction(() => document.querySelector(".ship-result p")?.textContent?.endsWith("ready"));
    assert.ok(!existsSync(scratch), "the killed run's scratch file is gone");
  },

  async ship_wave64({ onCleanup, newPage, workFolder }) {
    const work = workFolder();
    const { backend, page, artifacts } = await openShip(onCleanup, newPage, sharedFixtures().wave64Master);
    await page.click("text=Preview delivery");
    await page.waitForSelector(".ship-blocked p");
    assert.equal(
      await page.textContent(".ship-blocked p:first-of-type"),
      "The master is a Wave64 (.w64) file, which a delivery cannot carry under a .wav name: save the master as WAV/BWF first.",
    );
    await tickOverrides(page);
    await chooseDestination(page, backend, join(work, "out"));
    assert.ok(await page.locator(".ship-go").isDisabled(), "no override lets a Wave64 master through");
    await inEachLook(page, LOOKS, async ({ scheme, language }) => {
      await page.locator(".ship-blocked").scrollIntoViewIfNeeded();
      const path = join(artifacts, `ship-wave64-${language === "en" ? scheme : language}.png`);
      await page.screenshot({ path });
      console.log(`e2e ship_wave64: wrote ${path}`);
    });
  },

  async ship_screenshots({ onCleanup, newPage, workFolder }) {
    const work = workFolder();
    const { backend, page, artifacts } = await openShip(onCleanup, newPage, sharedFixtures().admMaster);
    await page.locator(".ship-footer .primary").first().click();
    await page.waitForSelector(".ship-entries tbody tr");
    await tickOverrides(page);
    await chooseDestination(page, backend, join(work, "out"));
    await page.check('[data-tour="ship-write"] input[type=checkbox]');
    await page.locator(".ship-go").click();
    await page.waitForSelector(".ship-result");
    await page.click(".ship-verify");
    await page.waitForSelector(".ship-verify-line.ok");
    await inEachLook(page, LOOKS, async ({ scheme, language }) => {
      // The header stays on top while the page scrolls: the plan and result, then the form. The
      // page is checked at the top, where no control lies under the header's glass (axe-core
      // reads its text against whatever scrolled beneath, the blur aside).
      for (const [part, scroll] of [
        ["result", "window.scrollTo(0, document.body.scrollHeight)"],
        ["form", "window.scrollTo(0, 0)"],
      ]) {
        await page.evaluate(scroll);
        const path = join(artifacts, `ship-screen-${part}-${language === "en" ? scheme : language}.png`);
        await page.screenshot({ path });
        console.log(`e2e ship_screenshots: wrote ${path}`);
      }
    });
  },

  async ship_long_names({ onCleanup, newPage, workFolder }) {
    const master = join(workFolder(), "The_Extraordinarily_Long_Named_Philharmonic_Orchestra_Overture_ADM_Master_Final_v3.wav");
    copyFileSync(sharedFixtures().admMaster, master);
    const { page, artifacts } = await openShip(onCleanup, newPage, master);
    const fields = page.locator(".ship-screen .ship-input input:not([disabled])");
    // About a hundred characters, and titles that are long too: the plan's destinations hold
    // them without a space or a slash to break at.
    await fields.nth(0).fill("The Extraordinarily Long-Named Philharmonic Orchestra and Chorus of Somewhere Far Beyond the Hills");
    await fields.nth(1).fill("Symphonies, Overtures and Other Works Recorded Live in Concert");
    await fields.nth(4).fill("Overture to an Unfinished Opera in Three Acts, Arranged for Large Orchestra");
    // The profile's normalised form shows beside each name.
    await page.waitForFunction(() => document.querySelectorAll(".ship-norm").length >= 3);
    await page.click("text=Preview delivery");
    await page.waitForSelector(".ship-entries tbody tr");
    /** What sticks out of the source card (its buttons) and the plan (its table), and the page when it scrolls sideways. */
    const overhangs = async () => [
      ...(await overflowing(page, ".ship-source, .ship-plan")),
      ...(await page.evaluate(() => {
        const { scrollWidth, clientWidth } = document.documentElement;
        return scrollWidth > clientWidth ? [`page: ${scrollWidth} px wide in ${clientWidth} px`] : [];
      })),
    ];
    for (const width of [1280, 900]) {
      await page.setViewportSize({ width, height: 900 });
      const looks = ["en", "ja", "de"].flatMap((language) => ["light", "dark"].map((scheme) => ({ scheme, language })));
      await inEachLook(page, looks, async (look) => {
        assert.deepEqual(await overhangs(), [], `past the card at ${width} px in ${look.language}`);
        for (const part of ["source", "plan"]) {
          const path = join(artifacts, `ship-long-names-${part}-${width}-${look.scheme}-${look.language}.png`);
          await page.locator(`.ship-${part}`).screenshot({ path });
          console.log(`e2e ship_long_names: wrote ${path}`);
        }
      });
    }

    // The plan goes with the QC view's file: after "Go to start" there is nothing to ship.
    await page.getByTitle("Go to start").click();
    await page.click('[data-tour="tab-ship"]');
    await page.waitForSelector(".ship-plan", { state: "detached" });
    assert.equal(await page.locator(".ship-go").count(), 0);
    assert.equal(await page.textContent(".ship-source .ship-value"), "Open a file in the QC tab first.");
  },

  async ship_allow_fail({ onCleanup, newPage, workFolder }) {
    // The master fails QC against FUGA (its channel count): under each profile the boxes that
    // cover the plan's blockers are offered, the main button waits until every one is ticked, and
    // the delivery it then starts goes through, its manifest saying what was overridden.
    const work = workFolder();
    const master = sharedFixtures().admMaster;
    const { backend, page } = await openShip(onCleanup, newPage, master, { spec: "fuga-atmos" });
    assert.equal(await page.textContent(".ship-screen .pill"), "FAIL");
    const qcFail = /^QC verdict is Fail \(Channel count\)\. Enable “allow fail” to override\.$/;
    const noStereo = /^No stereo evidence\. /;
    const badDamf = /^The DAMF file could not be read /;
    const routes = [
      { profile: "dolby-generic", blocked: [qcFail, noStereo], offered: ["Allow fail", "No stereo evidence"], ack: true },
      { profile: "distributor-generic", blocked: [qcFail], offered: ["Allow fail"], ack: false },
      // Last: the DAMF folder, whose file is not one, stays chosen.
      { profile: "sony-music-atmos", damf: true, blocked: [qcFail, noStereo, badDamf], offered: ["No stereo evidence"] },
    ];
    const go = page.locator(".ship-go");
    const boxes = page.locator(".ship-option input[type=checkbox]");
    for (const route of routes) {
      // The boxes keep their state across plans: each route starts with none ticked.
      for (const box of await boxes.all()) if (await box.isChecked()) await box.uncheck();
      await page.selectOption(".ship-screen select", route.profile);
      if (route.damf) {
        const damf = join(work, "damf");
        mkdirSync(damf, { recursive: true });
        writeFileSync(join(damf, "take.atmos"), "not a DAMF file");
        await chooseDestination(page, backend, damf, "ship-damf");
      }
      await page.click("text=Preview delivery");
      await page.waitForFunction((profile) => document.querySelector(".ship-plan") && document.querySelector(".ship-screen select")?.value === profile, route.profile);
      const lines = await page.$$eval(".ship-blocked p", (shown) => shown.map((line) => line.textContent));
      assert.equal(lines.length, route.blocked.length, `${route.profile}: ${JSON.stringify(lines)}`);
      route.blocked.forEach((line, at) => assert.match(lines[at], line, route.profile));
      const offered = await page.$$eval(".ship-option .ship-check", (labels) =>
        labels.filter((label) => !label.querySelector("input").disabled).map((label) => label.textContent),
      );
      assert.deepEqual(offered, route.offered, `${route.profile}: the boxes offered`);
      assert.equal(await page.locator(".ship-option .ship-note", { hasText: "Override the QC-Fail blocker" }).count(), offered.includes("Allow fail") ? 1 : 0);
      await chooseDestination(page, backend, join(work, route.profile));
      await page.check('[data-tour="ship-write"] input[type=checkbox]');
      for (const label of route.offered) {
        assert.ok(await go.isDisabled(), `${route.profile}: the main button waits for ${label}`);
        await page.getByRole("checkbox", { name: label, exact: true }).check();
      }
      if (route.ack === undefined) {
        assert.ok(await go.isDisabled(), `${route.profile}: no box covers the unreadable DAMF`);
        continue;
      }
      assert.ok(await go.isEnabled(), `${route.profile}: every blocker is covered`);
      if (route.offered.length === 2) {
        await shootLooks(page, "ship-allow-fail", { before: () => page.locator(".ship-delivery").scrollIntoViewIfNeeded() });
      }
      await go.click();
      await page.waitForSelector(".ship-result", { timeout: 60_000 });
      assert.equal(await page.locator(".ship-error").count(), 0);
      const manifest = JSON.parse(readFileSync(await page.textContent(".ship-artifacts li:first-child code"), "utf8"));
      assert.equal(manifest.profile_id, route.profile);
      assert.equal(manifest.status, "Blocked");
      assert.equal(manifest.overrides.allow_fail, true);
      assert.equal(manifest.overrides.no_stereo_evidence_ack, route.ack);
      assert.deepEqual(readFileSync(manifest.entries[0].dest_path), readFileSync(master));
      assert.deepEqual(manifest.blocked, [`QC Fail: Channel count under profile ${route.profile}`]);
    }
  },

  async ship_failure({ onCleanup, newPage, workFolder }) {
    const backend = await ready(onCleanup, COMMANDS);
    const work = workFolder();
    const files = sharedFixtures();
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const out = join(work, "locked");
    const { reason, unlock } = readOnlyFolder(out, onCleanup);
    const page = await newPage();
    await page.setViewportSize({ width: 900, height: 780 });
    await openPage(page, backend);
    await fillShip(page, backend, files.admMaster);
    await page.click("text=Preview delivery");
    await page.waitForSelector(".ship-entries tbody tr");
    await tickOverrides(page);
    await chooseDestination(page, backend, out);
    await page.check('[data-tour="ship-write"] input[type=checkbox]');
    await page.locator(".ship-go").click();

    await page.waitForSelector(".ship-incomplete", { timeout: 60_000 });
    assert.equal(await page.textContent(".ship-incomplete .banner-title"), "Delivery incomplete");
    assert.equal(
      await page.textContent(".ship-incomplete .ship-reason"),
      `io error on ${join(out, "DolbyAtmos", "MyArtist-MyAlbum", "ADMBWF")} (create_dir_all): ${reason}`,
    );
    assert.equal(await page.locator(".ship-result").count(), 0);
    const banner = await page.locator(".ship-incomplete").boundingBox();
    const resume = await page.locator(".ship-resume").boundingBox();
    assert.ok(banner && resume && banner.y + banner.height <= resume.y, "the reason stands above Resume");

    await inEachLook(page, [...LOOKS, { scheme: "light", language: "de" }, { scheme: "dark", language: "de" }], async ({ scheme, language }) => {
      await page.locator(".ship-delivery").scrollIntoViewIfNeeded();
      const path = join(artifacts, `ship-failure-${scheme}-${language}.png`);
      await page.screenshot({ path });
      console.log(`e2e ship_failure: wrote ${path}`);
    });

    // The space is there again: Resume completes the delivery, and its manifest says so.
    unlock();
    await page.locator(".ship-resume").click();
    await page.waitForFunction(() => document.querySelector(".ship-result p")?.textContent?.endsWith("ready"), null, { timeout: 60_000 });
    const manifest = JSON.parse(readFileSync(await page.textContent(".ship-artifacts li:first-child code"), "utf8"));
    assert.equal(manifest.status, "Complete");
    assert.equal(manifest.overrides.resumed_from, "manifest.json");
  },
};

await runCases("ship_screen.mjs", cases);
