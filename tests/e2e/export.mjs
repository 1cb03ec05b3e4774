// Exporting a report in the served page, against the real backend: the report opens in a tab of
// its own that the page's host serves by the report's id, with no token in its address, and
// nothing goes to the desktop's opener; a report the host does not serve shows why and where it lies, and the tab opened for it
// closes again; where the browser gives the page no tab, the notice area offers the report as a
// link. Each state is photographed in both themes and one CJK language, and checked with axe.
// Usage: node export.mjs [export_tab export_failure export_without_tab]
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";

import {
  dropFile,
  env,
  exportedReportTab,
  inEachLook,
  LOOKS,
  lookShotName,
  openPage,
  ready,
  request,
  runCases,
  sharedFixtures,
} from "./harness.mjs";

const COMMANDS = ["check_file", "export_report"];
const REPORT = "quelt-qc-e2e_adm_master.html";

/** A page with the shared ADM master checked on the QC screen. */
async function checkedMaster(onCleanup, newPage, prepare = async () => undefined) {
  const backend = await ready(onCleanup, COMMANDS);
  const files = sharedFixtures();
  const page = await newPage();
  await prepare(page);
  await openPage(page, backend);
  await dropFile(page, backend, files.admMaster);
  await page.waitForFunction(() => document.querySelector(".file-card h2")?.textContent === "e2e_adm_master.wav", null, {
    timeout: 60_000,
  });
  return { backend, page };
}

/**
 * Photographs the top of the page, where the header, the notices and the result begin, in each
 * look, after `bringAbout(look)` has brought the state about in it.
 */
async function shotsOfPage(page, name, bringAbout = async () => undefined) {
  const artifacts = env("QUELT_E2E_ARTIFACTS");
  mkdirSync(artifacts, { recursive: true });
  await inEachLook(page, LOOKS, async (look) => {
    await bringAbout(look);
    const path = join(artifacts, `${lookShotName(name, look)}.png`);
    await page.screenshot({ path, clip: { x: 0, y: 0, width: 880, height: 420 } });
    console.log(`e2e: wrote ${path}`);
  });
}

const cases = {
  async export_tab({ onCleanup, newPage }) {
    const requested = [];
    const { backend, page } = await checkedMaster(onCleanup, newPage, async (prepared) =>
      prepared.context().on("request", (sent) => requested.push(sent.url())),
    );
    const { tab, name, address } = await exportedReportTab(page, backend, () => page.click("button.export-button"));
    assert.equal(name, REPORT);
    assert.ok((await tab.textContent("body"))?.includes("e2e_adm_master.wav"), "the tab shows the master's report");
    assert.equal(await tab.evaluate(() => window.opener), null, "the report cannot reach back into the page");
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    await tab.screenshot({ path: join(artifacts, "export-report-tab.png") });

    // The report is kept apart from the page: a sandbox of its own, no caching, no referrer.
    const served = await fetch(address);
    assert.equal(served.status, 200);
    assert.match(served.headers.get("content-security-policy") ?? "", /^sandbox;/);
    assert.equal(served.headers.get("referrer-policy"), "no-referrer");
    // By the id the backend gave it, which is its only key: the launch token is in no address the
    // page opened, neither the report's nor the event stream's.
    const path = new URL(address).pathname;
    assert.equal(new URL(address).search, "");
    assert.ok(requested.some((url) => url.includes("/events?ticket=")), "the page opened its event stream with a ticket");
    assert.ok(requested.includes(address), "the report was asked for");
    for (const url of requested) assert.ok(!url.includes(backend.token), `the token is in ${url}`);
    assert.ok(!page.url().includes(backend.token), `the page's own address still holds the token: ${page.url()}`);
    const id = path.split("/")[2];
    const forged = await request(backend, "GET", `/reports/${"A".repeat(id.length)}/${REPORT}`);
    assert.equal(forged.status, 404);
    assert.equal((await request(backend, "GET", `/reports/${id}/..%2F..%2Fetc%2Fpasswd`)).status, 404);
  },

  // The backend answers a path it never exported (the test stands in for export_report): the
  // host will not serve it, the tab opened for it closes, and the page names the path and why.
  async export_failure({ onCleanup, newPage }) {
    const forged = `/tmp/quelt-qc-${userInfo().uid}/quelt-qc-forged.html`;
    const { page } = await checkedMaster(onCleanup, newPage, (prepared) =>
      prepared.route("**/ipc/export_report", (route) =>
        route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(forged) }),
      ),
    );
    const why = `${forged} is not a report this program exported`;
    const expected = {
      en: `The report was written to ${forged} but could not be opened: ${why}`,
      ja: `レポートは ${forged} に書き出されましたが、開けませんでした: ${why}`,
    };
    // The export in each look, so that each shows the failure in its own language.
    await shotsOfPage(page, "export-failure", async ({ language }) => {
      const opened = page.waitForEvent("popup");
      await page.click("button.export-button");
      const tab = await opened;
      if (!tab.isClosed()) await tab.waitForEvent("close", { timeout: 30_000 });
      assert.equal(await page.locator(".error-line").textContent(), expected[language]);
    });
  },

  // A browser that gives the page no tab (a pop-up blocker): the notice offers the report as a
  // link, which opens it.
  async export_without_tab({ onCleanup, newPage }) {
    const { backend, page } = await checkedMaster(onCleanup, newPage, (prepared) =>
      prepared.addInitScript(() => {
        window.open = () => null;
      }),
    );
    await page.click("button.export-button");
    const notice = page.locator(".notice.report-offer");
    await notice.waitFor({ timeout: 60_000 });
    assert.equal(
      await notice.locator(".notice-text").textContent(),
      `The report ${REPORT} is ready. The browser opened no tab for it.`,
    );
    await shotsOfPage(page, "export-offered");
    const { tab, name } = await exportedReportTab(page, backend, () => notice.getByRole("link", { name: "Open the report" }).click());
    assert.equal(name, REPORT);
    assert.ok((await tab.textContent("body"))?.includes("e2e_adm_master.wav"));
    await notice.getByRole("button", { name: "Dismiss" }).click();
    assert.equal(await notice.count(), 0);
  },
};

await runCases("export.mjs", cases);
