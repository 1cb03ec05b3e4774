// Updates against the real backend. This build names no update host: the page hears so from the
// backend, asks nothing at start or from the menu, and the settings' Updates row, the native
// menu item and a click that still comes from it say that the build's updates come with its
// package. A click that comes before the page has that answer waits for it, whichever it is. Then the page is told that the
// build updates itself (the test answers `updates_configured` in the browser): a check fails with
// the backend's own reason, which the unreachable notice names, and the update commands answered
// by the test show every other notice state. Each state is photographed (light and dark, and one
// CJK language). Every notice is one line cut with an ellipsis, its whole text in the line's
// tooltip, in the accent style: failures too, which never take the warn colour. A check asked for
// from the menu while the automatic one (8 s after start) is under way shows that check's answer.
// No case leaves the automatic check to a timer racing the menu's click: the cases that check
// from the menu start with a check just made, so none runs by itself, and the one with both
// holds the automatic check until the click has been handled.
// Usage: node update_notice.mjs [update_not_configured update_clicked_early update_unreachable update_states update_during_automatic]
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import {
  env,
  eventStreamOpen,
  inEachLook,
  LOOKS,
  lookShotName,
  openPage,
  request,
  requireFrontEnd,
  runCases,
  showLook,
  startBackend,
} from "./harness.mjs";

const offer = {
  available: true,
  currentVersion: "1.0.15",
  version: "1.0.16",
  notes: "Faster loudness checks",
  date: "2026-03-09",
};
const latest = { available: false, currentVersion: "1.0.15", version: null, notes: null, date: null };
const packaged = "This build does not update itself: its updates come with its package.";

async function shot(page, name) {
  const artifacts = env("QUELT_E2E_ARTIFACTS");
  mkdirSync(artifacts, { recursive: true });
  await page.evaluate("document.fonts.ready");
  const path = join(artifacts, `${name}.png`);
  await page.screenshot({ path, clip: { x: 0, y: 0, width: 880, height: 220 } });
  console.log(`e2e: wrote ${path}`);
}

/** Answers `command` in the browser: a value, or an error value with a 4xx status. */
async function answer(page, command, { value, error, hang = false }) {
  await page.unroute(`**/ipc/${command}`);
  await page.route(`**/ipc/${command}`, (route) => {
    if (hang) return; // never answered: the install runs until the relaunch
    const failed = error !== undefined;
    return route.fulfill({
      status: failed ? 400 : 200,
      contentType: "application/json",
      body: JSON.stringify(failed ? error : value),
    });
  });
}

/** Tells the page, before it loads, that its build updates itself. */
async function updatesConfigured(page) {
  await page.route("**/shell/updates_configured", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: "true" }),
  );
}

/** The page starts as if it had just checked: no check is due, so none runs by itself. */
async function justChecked(page) {
  await page.addInitScript(() => localStorage.setItem("quelt-qc-update-last", String(Date.now())));
}

/** Opens the settings dialog and photographs its Updates row in each look. */
async function shotsOfUpdatesRow(page, name) {
  await page.getByRole("button", { name: "Settings" }).click();
  await page.waitForSelector(".modal.settings");
  const artifacts = env("QUELT_E2E_ARTIFACTS");
  mkdirSync(artifacts, { recursive: true });
  await inEachLook(page, LOOKS, async (look) => {
    const path = join(artifacts, `${lookShotName(name, look)}.png`);
    await page.locator(".modal.settings").screenshot({ path });
    console.log(`e2e: wrote ${path}`);
  });
  await page.keyboard.press("Escape");
  await page.waitForSelector(".modal.settings", { state: "detached" });
}

/** The check-updates item of the menu the page installs, once it has the label `label`. */
async function checkUpdatesItem(backend, label) {
  const end = Date.now() + 30_000;
  for (;;) {
    const menu = (await request(backend, "GET", "/__test/menu")).body;
    const item = menu?.[0]?.items.find((entry) => entry.id === "check-updates");
    if (item?.label === label) return item;
    if (Date.now() > end) throw new Error(`the menu's check-updates item is ${JSON.stringify(item)}, not "${label}"`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * A manual check from the native menu, sent once the page hears the backend's events: a second
 * click would start a newer check and set the first one's answer aside.
 */
async function checkFromMenu(backend, page) {
  await eventStreamOpen(page);
  await request(backend, "POST", "/__test/menu-click", { id: "check-updates" });
  try {
    await page.locator(".update-notice").first().waitFor({ timeout: 30_000 });
  } catch {
    throw new Error("no update notice appeared");
  }
}

/** How the update notice is drawn, beside a plain notice and a failing strip notice. */
async function noticeLook(page) {
  return page.evaluate(() => {
    const notice = document.querySelector(".update-notice");
    const line = notice.querySelector(".notice-text");
    const colours = (element) => {
      const style = getComputedStyle(element);
      return [style.borderLeftColor, style.backgroundColor, style.backgroundImage].join(" ");
    };
    const probe = (className) => {
      const element = notice.parentElement.appendChild(document.createElement("div"));
      element.className = className;
      const drawn = colours(element);
      element.remove();
      return drawn;
    };
    const lineStyle = getComputedStyle(line);
    return {
      colours: colours(notice),
      accent: probe("notice"),
      warn: probe("notice error"),
      oneLine: lineStyle.whiteSpace === "nowrap" && lineStyle.textOverflow === "ellipsis",
      height: notice.getBoundingClientRect().height,
      text: line.textContent,
      tooltip: line.title,
    };
  });
}

async function assertOneAccentLine(page) {
  const look = await noticeLook(page);
  assert.equal(look.colours, look.accent);
  assert.notEqual(look.colours, look.warn);
  assert.ok(look.oneLine, "the notice text is cut to one line with an ellipsis");
  assert.ok(look.height < 40, `the notice is one row high, not ${look.height} px`);
  assert.ok(look.tooltip.startsWith(look.text), `the tooltip "${look.tooltip}" holds the whole text`);
}

/** Checks and photographs the notice in each look. */
async function shotsOfNotice(page, name) {
  await inEachLook(page, LOOKS, async (look) => {
    await assertOneAccentLine(page);
    await shot(page, lookShotName(name, look));
  });
}

async function noticeText(page) {
  return (await page.locator(".update-notice .notice-text").textContent()) ?? "";
}

const cases = {
  async update_not_configured({ onCleanup, newPage }) {
    const backend = await startBackend(onCleanup);
    await requireFrontEnd(backend);
    const direct = await request(backend, "POST", "/ipc/update_check", {});
    assert.equal(direct.body, "updates are not configured for this build");
    assert.equal((await request(backend, "POST", "/shell/updates_configured", {})).body, false);
    const page = await newPage();
    const said = [];
    page.on("console", (message) => {
      if (message.type() === "error" || message.type() === "warning") said.push(message.text());
    });
    page.on("pageerror", (error) => said.push(error.message));
    const asked = [];
    page.on("request", (sent) => {
      if (sent.url().includes("/ipc/update_check")) asked.push(sent.url());
    });
    await page.clock.install();
    await openPage(page, backend);
    // The menu says where this build's updates come from, and offers no check.
    assert.deepEqual(await checkUpdatesItem(backend, "Updates Come with the Package"), {
      kind: "custom",
      id: "check-updates",
      label: "Updates Come with the Package",
      accelerator: "",
      enabled: false,
    });
    // Past the first automatic look nothing is asked, nothing said; the check-updates item's
    // event (the item is disabled, but one may still come) says where the updates come from.
    await page.clock.runFor(9_000);
    assert.equal(await page.locator(".update-notice").count(), 0);
    await eventStreamOpen(page);
    await request(backend, "POST", "/__test/menu-click", { id: "check-updates" });
    await request(backend, "POST", "/__test/menu-click", { id: "settings" });
    // The settings' Updates row says so too, with nothing to choose and no check.
    await page.locator(".settings-note", { hasText: packaged }).waitFor();
    assert.equal(await noticeText(page), packaged);
    assert.deepEqual(asked, []);
    assert.deepEqual(said, []);
    for (const name of ["Automatic", "Manual", "Check Now"]) {
      assert.equal(await page.getByRole("button", { name, exact: true }).count(), 0, `no ${name} button`);
    }
    await page.keyboard.press("Escape");
    await shotsOfUpdatesRow(page, "settings-updates-packaged");
    // In another language the menu item says it in that language.
    await showLook(page, LOOKS[2]);
    assert.equal((await checkUpdatesItem(backend, "アップデートはパッケージで提供")).enabled, false);
  },

  async update_clicked_early({ onCleanup, newPage }) {
    const backend = await startBackend(onCleanup);
    await requireFrontEnd(backend);
    for (const configured of [true, false]) {
      const page = await newPage();
      await justChecked(page);
      // The host's answer whether the build updates itself is held until the click is handled.
      let answerConfigured;
      const clickHandled = new Promise((resolve) => (answerConfigured = resolve));
      await page.route("**/shell/updates_configured", async (route) => {
        await clickHandled;
        await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(configured) });
      });
      const asked = [];
      page.on("request", (sent) => {
        if (sent.url().includes("/ipc/update_check")) asked.push(sent.url());
      });
      await answer(page, "update_check", { value: latest });
      await openPage(page, backend);
      // The settings item's click, sent after it, shows that the check's click was handled.
      await eventStreamOpen(page);
      await request(backend, "POST", "/__test/menu-click", { id: "check-updates" });
      await request(backend, "POST", "/__test/menu-click", { id: "settings" });
      await page.waitForSelector(".modal.settings");
      assert.equal(await page.locator(".update-notice").count(), 0, "nothing is said before the answer");
      answerConfigured();
      await page.locator(".update-notice").waitFor({ timeout: 30_000 });
      assert.equal(await noticeText(page), configured ? "QUELT QC 1.0.15 is the latest version." : packaged);
      assert.equal(asked.length, configured ? 1 : 0, `checks asked when the build updates itself is ${configured}`);
      await page.keyboard.press("Escape");
      if (!configured) await shotsOfNotice(page, "update-packaged");
      await page.close();
    }
  },

  async update_unreachable({ onCleanup, newPage }) {
    const backend = await startBackend(onCleanup);
    await requireFrontEnd(backend);
    const page = await newPage();
    await updatesConfigured(page);
    await justChecked(page);
    await openPage(page, backend);
    await shotsOfUpdatesRow(page, "settings-updates");
    // The check fails in the backend: the notice names the backend's reason.
    await checkFromMenu(backend, page);
    assert.equal(await noticeText(page), "Couldn't check for updates: updates are not configured for this build.");
    // Nor does it offer a download page it does not know.
    assert.equal(await page.locator(".update-notice .notice-action").count(), 0);
    await shotsOfNotice(page, "update-unreachable");
    await page.getByRole("button", { name: "Dismiss update notice" }).click();
    assert.equal(await page.locator(".update-notice").count(), 0);
  },

  async update_states({ onCleanup, newPage }) {
    const backend = await startBackend(onCleanup);
    await requireFrontEnd(backend);
    const page = await newPage();
    await updatesConfigured(page);
    await justChecked(page);
    await openPage(page, backend);
    const install = page.locator(".update-notice .notice-action.primary");

    await answer(page, "update_check", { value: offer });
    await checkFromMenu(backend, page);
    assert.equal(await page.locator(".update-notice").getAttribute("title"), offer.notes);
    await shotsOfNotice(page, "update-available");

    for (const [kind, error] of [
      ["busy", "update:busy"],
      ["readonly", "install the update: create /usr/.quelt.update-1: Permission denied (os error 13)"],
      ["generic", "Download request failed with status: 404"],
    ]) {
      await answer(page, "update_install", { error });
      await install.click();
      // The install hid the close button; the failure brings it back.
      await page.locator(".update-notice .notice-close").waitFor();
      await shotsOfNotice(page, `update-error-${kind}`);
      if (kind !== "busy") {
        await page.locator(".notice-close").click();
        await checkFromMenu(backend, page);
      }
    }

    await answer(page, "update_install", { hang: true });
    await install.click();
    await page.waitForFunction(() => !document.querySelector(".update-notice .notice-action"));
    assert.equal(await noticeText(page), "Installing QUELT QC 1.0.16…");
    await shotsOfNotice(page, "update-installing");

    const fresh = await newPage();
    await updatesConfigured(fresh);
    await justChecked(fresh);
    await openPage(fresh, backend);
    await answer(fresh, "update_check", { value: latest });
    await checkFromMenu(backend, fresh);
    assert.equal(await noticeText(fresh), "QUELT QC 1.0.15 is the latest version.");
    await shot(fresh, "update-uptodate-light");
    await fresh.waitForSelector(".update-notice", { state: "detached", timeout: 10_000 });
  },

  async update_during_automatic({ onCleanup, newPage }) {
    const backend = await startBackend(onCleanup);
    await requireFrontEnd(backend);
    const page = await newPage();
    await updatesConfigured(page);
    // The automatic check is answered only once the menu's click has been handled.
    const asked = [];
    let answerChecks;
    const clickHandled = new Promise((resolve) => (answerChecks = resolve));
    await page.route("**/ipc/update_check", async (route) => {
      asked.push(route.request().url());
      await clickHandled;
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(latest) });
    });
    await page.clock.install();
    await openPage(page, backend);
    // The menu offers the check once the page knows that its build updates itself; from then on
    // the automatic check runs when its time comes.
    await checkUpdatesItem(backend, "Check for Updates…");
    await page.clock.runFor(9_000);
    const end = Date.now() + 30_000;
    while (asked.length === 0) {
      if (Date.now() > end) throw new Error("the automatic check was never asked");
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    // The menu's clicks reach the page in order: the settings dialog shows that the check's click
    // before it was handled, while the automatic check is still under way.
    await eventStreamOpen(page);
    await request(backend, "POST", "/__test/menu-click", { id: "check-updates" });
    await request(backend, "POST", "/__test/menu-click", { id: "settings" });
    await page.waitForSelector(".modal.settings");
    answerChecks();
    await page.locator(".update-notice").waitFor({ timeout: 30_000 });
    assert.equal(await noticeText(page), "QUELT QC 1.0.15 is the latest version.");
    assert.equal(asked.length, 1, "the click took the answer of the check under way");
  },
};

await runCases("update_notice.mjs", cases);
