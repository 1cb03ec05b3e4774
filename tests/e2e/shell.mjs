// The page's frame against the real backend: it loads from the executable's embedded assets,
// the catalogue fills the spec choice, and a language choice survives a reload; the tab bar and
// the settings dialog work from the keyboard alone, and axe-core finds no serious fault on any
// screen as it first shows nor in the settings dialog. The served page's own file chooser,
// through the host's real dialog services and folder listing (nothing queued in the test shell):
// a file opened on the QC tab by keyboard, a save, a folder and several files, a chooser over the
// settings dialog; and a file dropped on the page is told to be chosen with the button.
// Usage: node shell.mjs [shell_start | shell_keyboard | served_chooser]…
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  assertAccessible,
  env,
  inEachLook,
  LOOKS,
  openPage,
  pressUntilFocused,
  requireFrontEnd,
  runCases,
  showLook,
  startBackend,
  writeSilentObjectsMaster,
} from "./harness.mjs";

/** Waits until the chooser titled `title` shows the folder `folder`; answers its rows' names. */
async function chooserAt(page, title, folder) {
  await page.getByRole("dialog", { name: title }).waitFor();
  await page.waitForFunction(
    (path) => document.querySelector(".chooser-path input")?.value === path && !document.querySelector(".chooser-list[aria-busy]"),
    folder,
  );
  return page.$$eval(".chooser-list [role=option]", (rows) => rows.map((row) => row.textContent));
}

const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return element ? `${element.tagName.toLowerCase()}.${element.className} ${element.getAttribute("aria-label") ?? element.textContent}` : "";
  });

/** The selected tab, the focused element's id and the id of the one panel shown. */
const tabState = (page) =>
  page.evaluate(() => ({
    selected: document.querySelector('[role="tab"][aria-selected="true"]')?.id,
    focused: document.activeElement?.id,
    shown: [...document.querySelectorAll('[role="tabpanel"]')].filter((panel) => !panel.hidden).map((panel) => panel.id),
  }));

const shownFile = (name) => document.querySelector(".file-card h2")?.textContent === name;

const cases = {
  async shell_start({ onCleanup, newPage }) {
    const backend = await startBackend(onCleanup);
    await requireFrontEnd(backend);
    const page = await newPage();
    await openPage(page, backend);

    const specs = await page.$$eval(".spec-select option", (options) => options.map((o) => o.value));
    assert.ok(specs.includes("apple-music"), `spec choice lacks apple-music: ${specs.join(", ")}`);
    assert.ok(specs.includes("netflix-film-atmos"), "the Netflix specs fold into one option");
    assert.equal(new Set(specs).size, specs.length, "no spec is offered twice");

    await page.selectOption(".lang-select", "ja");
    await page.waitForFunction(() => document.documentElement.lang === "ja");
    await page.reload();
    await page.waitForSelector(".spec-select option", { state: "attached" });
    assert.equal(await page.evaluate(() => document.documentElement.lang), "ja");
    assert.equal(await page.inputValue(".lang-select"), "ja");

    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    await page.evaluate("document.fonts.ready");
    const path = join(artifacts, "shell-start-ja.png");
    await page.screenshot({ path });
    console.log(`e2e shell_start: wrote ${path}`);
  },

  async shell_keyboard({ onCleanup, newPage }) {
    const backend = await startBackend(onCleanup);
    await requireFrontEnd(backend);
    const page = await newPage();
    await openPage(page, backend);

    // The tab list is one Tab stop, the current tab; the next Tab goes into its panel.
    await pressUntilFocused(page, "Tab", '[role="tab"]');
    assert.deepEqual(await tabState(page), { selected: "tab-qc", focused: "tab-qc", shown: ["tabpanel-qc"] });
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.closest("#tabpanel-qc") !== null), true, await focused(page));
    await page.keyboard.press("Shift+Tab");

    // The arrow keys choose the tab beside, round the ends; Home and End the first and last.
    const moves = [
      ["ArrowRight", "encode"],
      ["End", "me"],
      ["ArrowRight", "qc"],
      ["ArrowLeft", "me"],
      ["Home", "qc"],
      ["ArrowLeft", "me"],
      ["ArrowLeft", "series"],
    ];
    for (const [key, tab] of moves) {
      await page.keyboard.press(key);
      assert.deepEqual(await tabState(page), { selected: `tab-${tab}`, focused: `tab-${tab}`, shown: [`tabpanel-${tab}`] }, key);
    }
    const labelled = await page.$$eval('[role="tab"]', (tabs) =>
      tabs.every((tab) => document.getElementById(tab.getAttribute("aria-controls") ?? "")?.getAttribute("aria-labelledby") === tab.id),
    );
    assert.ok(labelled, "each tab names its panel and the panel names its tab");

    // Every screen as it first shows, in both themes.
    const tabs = await page.$$eval('[role="tab"]', (all) => all.map((element) => element.dataset.workspace));
    for (const look of LOOKS.slice(0, 2)) {
      await showLook(page, look);
      await page.keyboard.press("Home");
      for (const tab of tabs) {
        await page.waitForFunction((id) => document.activeElement?.id === `tab-${id}`, tab);
        await assertAccessible(page, `the ${tab} screen at the start in the ${look.scheme} theme`);
        await page.keyboard.press("ArrowRight");
      }
    }
    await showLook(page, LOOKS[0]);

    // The settings dialog takes the focus, keeps Tab inside and gives the focus back on Escape.
    await pressUntilFocused(page, "Shift+Tab", "button[aria-label='Settings']");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".modal.settings");
    const inDialog = () => page.evaluate(() => document.querySelector(".modal.settings")?.contains(document.activeElement) === true);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("modal-close")), true, await focused(page));
    const stops = await page.$$eval(".modal.settings button:not([disabled])", (buttons) => buttons.length);
    for (let press = 0; press < stops; press += 1) {
      await page.keyboard.press("Tab");
      assert.ok(await inDialog(), `Tab ${press + 1} of ${stops} stays in the dialog: ${await focused(page)}`);
    }
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("modal-close")), true, "Tab goes round");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("primary")), true, "Shift+Tab goes round");

    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    await inEachLook(page, LOOKS, async ({ scheme, language }) => {
      const path = join(artifacts, `settings-${language === "en" ? scheme : language}.png`);
      await page.screenshot({ path });
      console.log(`e2e shell_keyboard: wrote ${path}`);
    });

    await page.keyboard.press("Escape");
    await page.waitForSelector(".modal.settings", { state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Settings");
  },

  async served_chooser({ onCleanup, newPage, workFolder }) {
    // The host's home folder is the case's own: the chooser starts there.
    const home = workFolder();
    const masters = join(home, "Masters");
    const episodes = join(home, "Episodes");
    mkdirSync(join(masters, "Stems"), { recursive: true });
    mkdirSync(episodes, { recursive: true });
    writeSilentObjectsMaster(join(masters, "master.wav"));
    writeFileSync(join(masters, "notes.txt"), "not audio");
    for (const name of ["Show_S01E01.wav", "Show_S01E02.wav", "cover.jpg"]) writeFileSync(join(episodes, name), "");
    const backend = await startBackend(onCleanup, { env: { HOME: home, XDG_DATA_HOME: join(home, ".local", "share") } });
    await requireFrontEnd(backend);
    const page = await newPage();
    await openPage(page, backend);
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const shoot = async (name) => {
      const path = join(artifacts, `${name}.png`);
      await page.screenshot({ path });
      console.log(`e2e served_chooser: wrote ${path}`);
    };

    // A browser hands the page no path for a dropped file.
    await page.evaluate(() => {
      const files = new DataTransfer();
      files.items.add(new File(["x"], "master.wav"));
      document.querySelector(".drop-zone").dispatchEvent(new DragEvent("drop", { dataTransfer: files, bubbles: true, cancelable: true }));
    });
    await page.getByText("A browser page cannot take dropped files. Choose them with the button on this screen.").waitFor();

    // One file on the QC tab, by keyboard: the home folder first, the dialog's filter applied.
    await page.click("button.dz-btn");
    assert.deepEqual(await chooserAt(page, "Choose a file", home), ["Episodes", "Masters"]);
    await page.keyboard.press("m");
    await page.keyboard.press("Enter");
    assert.deepEqual(await chooserAt(page, "Choose a file", masters), ["Stems", "master.wav"], "the filter leaves notes.txt out");
    await page.keyboard.press("ArrowDown");
    await inEachLook(page, LOOKS, ({ scheme, language }) => shoot(`chooser-open-${language === "en" ? scheme : language}`));
    await page.focus(".chooser-list"); // the language menu took it
    await page.keyboard.press("Enter");
    await page.waitForFunction(shownFile, "master.wav", { timeout: 60_000 });
    assert.equal(await page.locator(".chooser").count(), 0);

    // A save: the strip's default name in the master's folder.
    await page.click("button.strip-button");
    await chooserAt(page, "Save the master without silent objects", masters);
    assert.equal(await page.inputValue(".chooser-name input"), "master_nosilent.wav");
    await shoot("chooser-save-light");
    await page.fill(".chooser-name input", "master_clean.wav");
    await page.keyboard.press("Enter");
    await page.waitForFunction(shownFile, "master_clean.wav", { timeout: 120_000 });
    assert.ok(existsSync(join(masters, "master_clean.wav")));

    // A folder, starting in the last folder used; Escape cancels and focus goes back.
    await page.getByTitle("Go to start").click();
    await page.click("button.dz-btn2");
    await chooserAt(page, "Choose a folder", masters);
    await page.keyboard.press("Escape");
    await page.waitForSelector(".chooser", { state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.className), "dz-btn2");
    await page.click("button.dz-btn2");
    await chooserAt(page, "Choose a folder", masters);
    await page.keyboard.press("Backspace");
    await chooserAt(page, "Choose a folder", home);
    await page.keyboard.press("Enter"); // the cursor stands on the folder just left
    await chooserAt(page, "Choose a folder", masters);
    await page.getByRole("button", { name: "Choose this folder" }).click();
    await page.waitForFunction(() => document.querySelectorAll("tr.batch-row").length === 2, undefined, { timeout: 60_000 });

    // Several files on the Series tab, through a typed path.
    await page.getByRole("tab", { name: "Series" }).click();
    await page.getByRole("textbox", { name: "Series and season name" }).fill("Show S01");
    await page.getByRole("button", { name: "Create season" }).click();
    await page.getByRole("button", { name: "5.1 Surround" }).click();
    await page.getByRole("button", { name: "Choose episode files…" }).click();
    await chooserAt(page, "Choose files", masters);
    await page.fill(".chooser-path input", "~/Episodes");
    await page.keyboard.press("Enter");
    assert.deepEqual(await chooserAt(page, "Choose files", episodes), ["Show_S01E01.wav", "Show_S01E02.wav"]);
    await page.getByRole("option", { name: "Show_S01E01.wav" }).click();
    await page.getByRole("option", { name: "Show_S01E02.wav" }).click();
    await page.getByRole("button", { name: "Open", exact: true }).click();
    await page.waitForFunction(() => document.querySelectorAll(".series-pending-row").length === 2);
    const pending = await page.$$eval(".series-pending-row", (rows) => rows.map((row) => row.textContent));
    assert.ok(pending[0].includes("Show_S01E01.wav") && pending[1].includes("Show_S01E02.wav"), JSON.stringify(pending));

    // Over the settings dialog the chooser holds the focus; Escape closes it alone and gives the
    // focus back to the dialog's button.
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Choose Image…" }).click();
    await page.getByRole("dialog", { name: "Choose a file" }).waitFor();
    const inChooser = () => page.evaluate(() => document.querySelector(".chooser")?.contains(document.activeElement) === true);
    for (let press = 0; press < 12; press += 1) {
      await page.keyboard.press("Tab");
      assert.ok(await inChooser(), `Tab ${press + 1} stays in the chooser`);
    }
    await page.keyboard.press("Escape");
    await page.waitForSelector(".chooser", { state: "detached" });
    assert.equal(await page.locator(".modal.settings").count(), 1, "the settings dialog stays");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Choose Image…");
  },
};

await runCases("shell.mjs", cases);
