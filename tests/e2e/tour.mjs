// The guided tour and the problem report end to end: the tour opens at the first start on the
// QC screen, points at the real controls, follows a dropped file to the spec step and resumes
// there after a reload, counting 28 steps throughout; with a master whose facts call for every
// step, all 28 steps are walked, each card visible and ringed around its element (or centred when
// it has none), the check list's and the Ship fields' cards leaving what they explain in view;
// Escape closes the settings dialog in front of it without ending it, and on a card gives the
// focus back to where it came from; the problem report of this build, which names no support
// address, is copied with the backend's facts and never mailed.
// Usage: node tour.mjs [tour_first_start | tour_all_steps | tour_escape | tour_screenshots | problem_report]…
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import {
  dropFile,
  env,
  inEachLook,
  LOOKS,
  openPage,
  ready,
  request,
  requireCommand,
  runCases,
  sharedFixtures,
} from "./harness.mjs";

const storedTour = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("quelt-qc-tour") ?? "null"));
const cardTitle = (page) => page.textContent(".tour-card h3");

/**
 * Waits until the tour's card shows `title` (any title when it is not given) and its ring lies
 * 8 px around the step's element, so the card has been placed for the element as it is laid out
 * now.
 */
async function waitForStep(page, stepId, title) {
  await page.waitForFunction(
    ([id, heading]) => {
      const target = document.querySelector(`[data-tour="${id}"]`)?.getBoundingClientRect();
      const ring = document.querySelector(".tour-ring")?.getBoundingClientRect();
      const shown = document.querySelector(".tour-card h3")?.textContent;
      if (!target || !ring || !shown || (heading !== undefined && shown !== heading)) return false;
      const near = (a, b) => Math.abs(a - b) <= 1;
      return (
        near(ring.left, Math.max(0, target.left - 8)) &&
        near(ring.top, Math.max(0, target.top - 8)) &&
        near(ring.right, Math.min(innerWidth, target.right + 8)) &&
        near(ring.bottom, Math.min(innerHeight, target.bottom + 8))
      );
    },
    [stepId, title],
    { timeout: 60_000 },
  );
}

/** Every step of the tour in its order; the two without an element show their card centred. */
const ALL_STEPS = [
  "qc-open",
  "qc-spec",
  "qc-verdict",
  "qc-facts",
  "qc-stereo",
  "qc-loudness",
  "qc-dialnorm",
  "qc-downmix",
  "qc-checks",
  "qc-export",
  "tab-encode",
  "enc-lead",
  "enc-adm",
  "enc-encoded",
  "enc-endpoint",
  "enc-start",
  "enc-results",
  "tab-ship",
  "ship-source",
  "ship-profile",
  "ship-fields",
  "ship-damf",
  "ship-dest",
  "ship-preview",
  "ship-entries",
  "ship-blockers",
  "ship-write",
  "ship-verify",
];
const CENTRED = new Set(["enc-results", "ship-verify"]);

/**
 * Where the card stands: wholly inside the window and on top of everything at its middle, or why
 * not.
 */
function cardPlacement(page) {
  return page.evaluate(() => {
    const card = document.querySelector(".tour-card");
    if (!card) return "no card";
    const box = card.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return "the card has no box";
    if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) {
      return `the card lies outside the window: ${JSON.stringify(box)}`;
    }
    const middle = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return card.contains(middle) ? "visible" : `the card's middle is covered by ${middle?.className}`;
  });
}

/** The Ship screen's fields that the ship-fields step explains, Artist through Track title. */
const SHIP_FIELDS = ["Artist", "Product title", "Product number", "Track #", "Track title"]
  .map((label) => `input[aria-label="${label}"]`)
  .join(", ");

/** What the card covers of the elements `selector` names, as far as they are in the window: "nothing", or which. */
function cardCovers(page, selector) {
  return page.evaluate((wanted) => {
    const card = document.querySelector(".tour-card")?.getBoundingClientRect();
    if (!card) return "no card";
    const covered = [...document.querySelectorAll(wanted)].filter((element) => {
      const box = element.getBoundingClientRect();
      const top = Math.max(box.top, 0);
      const bottom = Math.min(box.bottom, innerHeight);
      return top < bottom && card.left < box.right && box.left < card.right && card.top < bottom && top < card.bottom;
    });
    return covered.length === 0 ? "nothing" : covered.map((element) => element.getAttribute("aria-label") ?? element.className).join(", ");
  }, selector);
}

const cases = {
  async tour_first_start({ onCleanup, newPage }) {
    const backend = await ready(onCleanup);
    await requireCommand(backend, "check_file");
    const files = sharedFixtures();
    const page = await newPage();
    await openPage(page, backend, { firstStart: true });

    await waitForStep(page, "qc-open", "Open a deliverable");
    assert.equal(await page.textContent(".tour-progress"), "Step 1 of 28");
    // The served page takes no dropped file: the card says to use the button.
    assert.ok((await page.textContent(".tour-body"))?.includes("a browser page cannot take dropped files"));
    // The card: 360 px wide, 46 px under the hole around the open button.
    const button = await page.locator('[data-tour="qc-open"]').boundingBox();
    const card = await page.locator(".tour-card").boundingBox();
    assert.ok(button && card);
    assert.equal(Math.round(card.width), 360);
    assert.ok(Math.abs(card.y - (button.y + button.height + 8 + 46)) <= 1, `card top ${card.y} under the button at ${button.y}`);
    assert.equal(await page.locator(".tour-dim").count(), 4);

    await dropFile(page, backend, files.admMaster);
    await waitForStep(page, "qc-spec", "Pick the target spec");
    // The count stays what it was before the file was opened.
    assert.equal(await page.textContent(".tour-progress"), "Step 2 of 28");
    assert.deepEqual(await storedTour(page), { done: false, step: 1, stepId: "qc-spec" });

    await page.reload();
    await page.waitForSelector(".spec-select option", { state: "attached" });
    await waitForStep(page, "qc-spec", "Pick the target spec");
    assert.equal(await page.textContent(".tour-progress"), "Step 2 of 28");
    assert.deepEqual(await storedTour(page), { done: false, step: 1, stepId: "qc-spec" });
  },

  async tour_all_steps({ onCleanup, newPage }) {
    const backend = await ready(onCleanup);
    await requireCommand(backend, "check_file");
    await requireCommand(backend, "ship_plan");
    const files = sharedFixtures();
    const page = await newPage();
    await openPage(page, backend, { firstStart: true });

    for (const [index, id] of ALL_STEPS.entries()) {
      const where = `step ${index + 1} (${id})`;
      if (CENTRED.has(id)) {
        await page.waitForSelector(".tour-card.centred h3", { timeout: 60_000 });
        assert.equal(await page.locator(".tour-ring").count(), 0, `${where} rings nothing`);
      } else {
        await waitForStep(page, id).catch(() => {
          throw new Error(`${where}: no card ringed around [data-tour="${id}"]`);
        });
      }
      assert.equal(await page.textContent(".tour-progress"), `Step ${index + 1} of ${ALL_STEPS.length}`, where);
      assert.equal(await cardPlacement(page), "visible", where);
      if (id === "qc-checks" || id === "ship-fields") {
        // In every look the card leaves what the step explains in view: the check table, the
        // fields (once it has been placed for its height in that language).
        const explained = id === "qc-checks" ? ".checks .check-table" : SHIP_FIELDS;
        const artifacts = env("QUELT_E2E_ARTIFACTS");
        mkdirSync(artifacts, { recursive: true });
        await inEachLook(page, LOOKS, async ({ scheme, language }) => {
          await waitForStep(page, id);
          let covered = await cardCovers(page, explained);
          for (let tries = 0; covered !== "nothing" && tries < 20; tries += 1) {
            await page.waitForTimeout(100);
            covered = await cardCovers(page, explained);
          }
          assert.equal(covered, "nothing", `${where} in ${language}, ${scheme}`);
          await page.screenshot({ path: join(artifacts, `tour-${id}-${language === "en" ? scheme : language}.png`) });
        });
      }

      if (id === "qc-open") {
        // A master with loudness, dialnorm and trims: its facts call for every step.
        await dropFile(page, backend, files.dbmdMaster);
        continue;
      }
      if (id === "tab-encode" || id === "tab-ship") {
        await page.click(`[role="tab"][data-workspace="${id.slice(4)}"]`);
        continue;
      }
      if (id === "ship-preview") {
        // A plan, so that the next three steps have their elements.
        await page.fill("input[aria-label='Artist']", "My Artist");
        await page.fill("input[aria-label='Product title']", "My Album");
        await page.fill("input[aria-label='Track title']", "My Song");
        await page.click("button:has-text('Preview delivery')");
        await page.waitForSelector(".ship-plan", { timeout: 60_000 });
      }
      await page.click(".tour-primary");
    }
    await page.waitForSelector("#tour-done-title");
    assert.deepEqual(await storedTour(page), { done: true, step: ALL_STEPS.length });
    await page.click(".tour-primary");
    await page.waitForSelector(".tour-layer", { state: "detached" });
  },

  async tour_escape({ onCleanup, newPage }) {
    const backend = await ready(onCleanup);
    const page = await newPage();
    await openPage(page, backend, { firstStart: true });
    await waitForStep(page, "qc-open", "Open a deliverable");

    // Escape with the settings dialog in front closes only the dialog.
    await page.click("button[aria-label='Settings']");
    await page.waitForSelector(".modal.settings");
    assert.equal(await page.locator(".tour-card").count(), 0, "the tour waits behind the dialog");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".modal.settings", { state: "detached" });
    await waitForStep(page, "qc-open", "Open a deliverable");
    assert.equal(await storedTour(page), null);

    // With the tour in front, Escape ends it for good; the focus, moved from the settings
    // button onto the card's link, goes back to that button, not to the page's body.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Settings");
    await page.focus(".tour-skip");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".tour-card", { state: "detached" });
    assert.deepEqual(await storedTour(page), { done: true, step: 25 });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Settings");
    await page.reload();
    await page.waitForSelector(".spec-select option", { state: "attached" });
    await page.waitForSelector(".drop-zone");
    assert.equal(await page.locator(".tour-layer").count(), 0);
  },

  async tour_screenshots({ onCleanup, newPage }) {
    const backend = await ready(onCleanup);
    await requireCommand(backend, "check_file");
    const files = sharedFixtures();
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const looks = [
      { ...LOOKS[0], name: "light", titles: ["Open a deliverable", "Pick the target spec", "Pass, Warn or Fail"] },
      { ...LOOKS[1], name: "dark", titles: ["Open a deliverable", "Pick the target spec", "Pass, Warn or Fail"] },
      { scheme: "light", language: "cn", name: "cn", titles: ["打开交付文件", "选择目标规范", "PASS、WARN 或 FAIL"] },
    ];
    const page = await newPage();
    await openPage(page, backend, { firstStart: true });
    const shoot = (step) =>
      inEachLook(page, looks, async (look) => {
        await waitForStep(page, ["qc-open", "qc-spec", "qc-verdict"][step], look.titles[step]);
        const path = join(artifacts, `tour-${["qc-open", "qc-spec", "qc-verdict"][step]}-${look.name}.png`);
        await page.screenshot({ path });
        console.log(`e2e tour_screenshots: wrote ${path}`);
      });
    await shoot(0);
    await dropFile(page, backend, files.admMaster);
    await waitForStep(page, "qc-spec", looks[0].titles[1]);
    await shoot(1);
    await page.click(".tour-primary");
    await waitForStep(page, "qc-verdict", looks[0].titles[2]);
    await shoot(2);
  },

  async problem_report({ onCleanup, newPage }) {
    const backend = await ready(onCleanup);
    await requireCommand(backend, "bug_report_metadata");
    const facts = (await request(backend, "POST", "/ipc/bug_report_metadata", {})).body;
    const page = await newPage();
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await openPage(page, backend);
    const prompted = new Promise((resolve) => {
      page.once("dialog", async (dialog) => {
        resolve({ message: dialog.message(), draft: dialog.defaultValue() });
        await dialog.dismiss();
      });
    });

    await page.click("button[aria-label='Settings']");
    await page.click(".modal.settings button:has-text('Report a Problem…')");
    // This build names no support address: the draft is copied and shown, never mailed.
    const { message, draft } = await prompted;
    assert.equal(message, "The full report draft was copied to the clipboard.");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), draft);
    assert.deepEqual((await request(backend, "GET", "/__test/opener-log")).body, []);
    const lines = draft.split("\n");
    assert.equal(lines[0], `Subject: [Beta Bug] ${facts.appDisplayName} ${facts.version}`);
    const body = lines.slice(2);
    assert.deepEqual(body.slice(13, 18), [
      `App: ${facts.appDisplayName}`,
      `Version / Build: ${facts.version} (${facts.build})`,
      `OS: ${facts.macOSVersion}`,
      `Architecture: ${facts.architecture}`,
      "Language: en",
    ]);
    assert.match(body[18] ?? "", /^Report ID: [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    // The settings dialog stays open.
    assert.equal(await page.locator(".modal.settings").count(), 1);
  },
};

await runCases("tour.mjs", cases);
