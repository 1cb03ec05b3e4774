// The page's frame against the real backend: it loads from the executable's embedded assets,
// the catalogue fills the spec choice, and a language choice survives a reload; the tab bar and
// the settings dialog work from the keyboard alone, and axe-core finds no serious fault on any
// screen as it first shows nor in the settings dialog. The served page's own file chooser,
// through the host's real dialog services and folder listing (nothing queued in the test shell):
// the QC card names its buttons, a file opened on the QC tab by keyboard (the chosen row under the
// pointer checked with axe-core), the names the listing leaves out (not UTF-8, past the host's
// bound) and a typed name that narrows a large folder, a save, a folder and several files (a path
// typed before the first listing arrives is kept), a chooser over the settings dialog and a
// background picture chosen through it; the focus lands on what each choice brings; and a file
// dropped on the page is told to be chosen with the button. The Stereo and Album cards say to
// open, not to drop; a typed path that names nothing leaves the chooser nothing to open, and says
// why. A host that stops under the page, and one started again on the same port, are said in
// words; the new address pasted into the same tab gives the page the new token.
// Usage: node shell.mjs [shell_start | shell_keyboard | served_chooser | served_chooser_typed | served_restart]…
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  assertAccessible,
  env,
  eventStreamOpen,
  inEachLook,
  LOOKS,
  openPage,
  pressUntilFocused,
  requireFrontEnd,
  runCases,
  shootLooks,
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

/** What the chooser shows once its error line says `said`: its rows, and whether Open and "Up one folder" can be pressed. */
async function chooserFailed(page, said) {
  await page.waitForFunction(
    (text) => !document.querySelector(".chooser-list[aria-busy]") && document.querySelector(".chooser .error-line")?.textContent === text,
    said,
  );
  return {
    rows: await page.$$eval(".chooser-list [role=option]", (rows) => rows.map((row) => row.textContent)),
    canOpen: await page.getByRole("button", { name: "Open", exact: true }).isEnabled(),
    canGoUp: await page.getByRole("button", { name: "Up one folder" }).isEnabled(),
  };
}

/** A host whose home folder is `home`, on `port` when given (the same page origin as before). */
const hostAt = (onCleanup, home, port = 0) => startBackend(onCleanup, { port, env: { HOME: home, XDG_DATA_HOME: join(home, ".local", "share") } });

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
    const takes = join(home, "Takes");
    mkdirSync(join(masters, "Stems"), { recursive: true });
    mkdirSync(episodes, { recursive: true });
    mkdirSync(takes, { recursive: true });
    writeSilentObjectsMaster(join(masters, "master.wav"));
    writeFileSync(join(masters, "notes.txt"), "not audio");
    // Two names that are not UTF-8, which the page could not name.
    for (const name of [Buffer.from("old\xffmix.wav", "latin1"), Buffer.from("\xc3(.wav", "latin1")]) {
      writeFileSync(Buffer.concat([Buffer.from(`${masters}/`), name]), "");
    }
    for (const name of ["Show_S01E01.wav", "Show_S01E02.wav", "cover.jpg"]) writeFileSync(join(episodes, name), "");
    // Two names more than the host lists at once.
    for (let take = 0; take < 10_002; take += 1) writeFileSync(join(takes, `take-${String(take).padStart(5, "0")}.wav`), "");
    const picture = join(home, "sky.png");
    const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=c=0x3366aa:s=64x48", "-frames:v", "1", picture]);
    assert.equal(made.status, 0, `ffmpeg wrote no picture: ${made.stderr}`);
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

    // The QC card names the buttons, since a browser page takes no dropped file.
    assert.equal(await page.textContent(".drop-zone .dz-title"), "Open an immersive master");
    assert.equal(
      await page.textContent(".drop-zone .dz-sub"),
      "Use “Choose file…” for one master, or “Open folder…” to check a whole folder as a batch.",
    );
    await inEachLook(page, LOOKS, ({ scheme, language }) => shoot(`qc-empty-served-${language === "en" ? scheme : language}`));

    // A browser hands the page no path for a dropped file.
    await page.evaluate(() => {
      const files = new DataTransfer();
      files.items.add(new File(["x"], "master.wav"));
      document.querySelector(".drop-zone").dispatchEvent(new DragEvent("drop", { dataTransfer: files, bubbles: true, cancelable: true }));
    });
    await page.getByText("A browser page cannot take dropped files. Choose them with the button on this screen.").waitFor();

    // One file on the QC tab, by keyboard: the home folder first, the dialog's filter applied.
    await page.click("button.dz-btn");
    assert.deepEqual(await chooserAt(page, "Choose a file", home), ["Episodes", "Masters", "Takes"]);
    // A folder with more names than the host lists at once: the rest are counted, and the
    // beginning of a name typed after the folder narrows it.
    await page.fill(".chooser-path input", "~/Takes");
    await page.keyboard.press("Enter");
    const firstTakes = await chooserAt(page, "Choose a file", takes);
    assert.equal(firstTakes.length, 10_000);
    assert.equal(firstTakes.at(-1), "take-09999.wav");
    await page.getByText("and 2 more: type a name to narrow").waitFor();
    await page.fill(".chooser-path input", `${takes}/take-1000`);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll(".chooser-list [role=option]").length === 2);
    assert.deepEqual(
      await page.$$eval(".chooser-list [role=option]", (rows) => rows.map((row) => row.textContent)),
      ["take-10000.wav", "take-10001.wav"],
    );
    assert.equal(await page.inputValue(".chooser-path input"), `${takes}/take-1000`);
    assert.equal(await page.locator(".chooser-notes p").count(), 0);

    await page.click("button[aria-label='Home folder']");
    assert.deepEqual(await chooserAt(page, "Choose a file", home), ["Episodes", "Masters", "Takes"]);
    await page.focus(".chooser-list");
    await page.keyboard.press("m");
    await page.keyboard.press("Enter");
    assert.deepEqual(await chooserAt(page, "Choose a file", masters), ["Stems", "master.wav"], "the filter leaves notes.txt out");
    await page.getByText("2 names are not UTF-8 and are hidden: rename them").waitFor();
    await page.keyboard.press("ArrowDown");
    // The chosen row under the pointer keeps its fill: its text stays readable.
    await page.hover(".chooser-list li[aria-selected='true']");
    await inEachLook(page, LOOKS, ({ scheme, language }) => shoot(`chooser-open-${language === "en" ? scheme : language}`));
    await page.focus(".chooser-list"); // the language menu took it
    await page.keyboard.press("Enter");
    await page.waitForFunction(shownFile, "master.wav", { timeout: 60_000 });
    assert.equal(await page.locator(".chooser").count(), 0);
    // The button that opened the chooser made way for the check: the result's heading has the focus.
    assert.equal(await focused(page), "h2. master.wav");

    // A save: the strip's default name in the master's folder.
    await page.click("button.strip-button");
    await chooserAt(page, "Save the master without silent objects", masters);
    assert.equal(await page.inputValue(".chooser-name input"), "master_nosilent.wav");
    await shoot("chooser-save-light");
    await page.fill(".chooser-name input", "master_clean.wav");
    await page.keyboard.press("Enter");
    await page.waitForFunction(shownFile, "master_clean.wav", { timeout: 120_000 });
    assert.ok(existsSync(join(masters, "master_clean.wav")));
    await page.waitForFunction(() => document.activeElement?.classList.contains("strip-inline") === true);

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
    // The folder run names the two files the chooser hid, with the reason.
    await page.waitForFunction(() => document.querySelectorAll("tr.batch-row").length === 4, undefined, { timeout: 60_000 });
    const rows = await page.$$eval("tr.batch-row", (all) => all.map((row) => row.textContent ?? ""));
    assert.equal(rows.filter((row) => row.includes("is not valid UTF-8; rename the file to include it")).length, 2, rows.join("\n"));

    // Several files on the Series tab, through a typed path.
    await page.getByRole("tab", { name: "Series" }).click();
    await page.getByRole("textbox", { name: "Series and season name" }).fill("Show S01");
    await page.getByRole("button", { name: "Create season" }).click();
    await page.getByRole("button", { name: "5.1 Surround" }).click();
    // A path typed while the first listing is on its way stays, and Enter goes there.
    let answerFirst;
    const firstAsked = new Promise((asked) => {
      void page.route(
        "**/shell/list_folder",
        async (route) => {
          await new Promise((resolve) => {
            answerFirst = resolve;
            asked();
          });
          await route.continue();
        },
        { times: 1 },
      );
    });
    await page.getByRole("button", { name: "Choose episode files…" }).click();
    await firstAsked;
    await page.fill(".chooser-path input", "~/Episodes");
    answerFirst();
    await page.waitForFunction(() => !document.querySelector(".chooser-list[aria-busy]") && document.querySelector(".chooser-list [role=option]"));
    assert.equal(await page.inputValue(".chooser-path input"), "~/Episodes");
    await page.press(".chooser-path input", "Enter");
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

    // A picture chosen: the button that chose it keeps the focus while it is set, and after.
    await page.keyboard.press("Enter");
    await chooserAt(page, "Choose a file", episodes);
    await page.fill(".chooser-path input", picture);
    await page.keyboard.press("Enter");
    await page.waitForSelector(".chooser", { state: "detached" });
    await page.waitForSelector(".bg-thumb");
    await page.waitForFunction(() => document.activeElement?.textContent === "Replace…");
  },

  async served_chooser_typed({ onCleanup, newPage, workFolder }) {
    const home = workFolder();
    const masters = join(home, "Masters");
    mkdirSync(masters, { recursive: true });
    writeFileSync(join(masters, "mix.wav"), "");
    const backend = await hostAt(onCleanup, home);
    await requireFrontEnd(backend);
    const page = await newPage();
    await openPage(page, backend);

    // A browser page takes no dropped file: the Stereo and Album cards say to open one.
    await page.getByRole("tab", { name: "Album" }).click();
    assert.equal(await page.textContent(".al-tab .dz-title"), "Open an album folder");
    await shootLooks(page, "album-empty-served");
    await page.getByRole("tab", { name: "Stereo" }).click();
    assert.equal(await page.textContent(".stereo-screen .dz-title"), "Open a stereo master");
    await shootLooks(page, "stereo-empty-served");

    // A file of the folder shown is picked, so Open would take it; then a typed path names
    // nothing, said in the page's words (photographed in Japanese too). A folder that is not
    // there leaves no list to open from; a name its folder lacks leaves that folder shown, with
    // nothing picked and the way up open.
    await page.click(".stereo-screen button.dz-btn");
    await chooserAt(page, "Choose a file", home);
    const typed = [
      { path: "/nowhere/at/all.wav", said: "There is no folder /nowhere/at.", shown: { rows: [], canOpen: false, canGoUp: false }, shot: "chooser-no-folder" },
      { path: `${masters}/gone.wav`, said: `There is no “gone.wav” in ${masters}.`, shown: { rows: ["mix.wav"], canOpen: false, canGoUp: true }, shot: "chooser-not-there" },
    ];
    for (const { path, said, shown, shot } of typed) {
      await page.fill(".chooser-path input", "~/Masters");
      await page.keyboard.press("Enter");
      assert.deepEqual(await chooserAt(page, "Choose a file", masters), ["mix.wav"]);
      assert.ok(await page.getByRole("button", { name: "Open", exact: true }).isEnabled());
      await page.fill(".chooser-path input", path);
      await page.keyboard.press("Enter");
      assert.deepEqual(await chooserFailed(page, said), shown);
      await shootLooks(page, shot);
    }
    await page.keyboard.press("Escape");
    await page.waitForSelector(".chooser", { state: "detached" });
  },

  async served_restart({ onCleanup, newPage, workFolder }) {
    const home = workFolder();
    const master = writeSilentObjectsMaster(join(home, "master.wav"));
    const first = await hostAt(onCleanup, home);
    await requireFrontEnd(first);
    const page = await newPage();
    await openPage(page, first);
    await eventStreamOpen(page);
    const lost =
      "QUELT QC has stopped or restarted, so this page can no longer reach it. Start it again if needed, then open the address it prints (with its #token=…) in this tab.";
    const refused =
      "QUELT QC does not accept this page: it has restarted, or the page was opened without the #token=… part of its address. Open the address QUELT QC printed last (with its #token=…) in this tab.";
    const banner = (text) => page.waitForFunction((said) => document.querySelector(".host-loss")?.textContent === said, text, { timeout: 60_000 });

    // QUELT QC stops while the page waits for a check: the check says why, and so does the page.
    let letThrough;
    const stopped = new Promise((resolve) => (letThrough = resolve));
    const checkAsked = new Promise((asked) => {
      void page.route(
        "**/ipc/check_file",
        async (route) => {
          asked();
          await stopped;
          await route.continue().catch(() => undefined); // the host is gone: the request fails
        },
        { times: 1 },
      );
    });
    await page.click("button.dz-btn");
    await chooserAt(page, "Choose a file", home);
    await page.fill(".chooser-path input", master);
    await page.keyboard.press("Enter");
    await checkAsked;
    await first.stop();
    letThrough();
    // The banner says it with what to do; the check's error line only names what happened.
    await banner(lost);
    await page.waitForFunction(() => document.querySelector(".drop-zone .error-line")?.textContent === "QUELT QC could not be reached");
    assert.equal(await page.evaluate((said) => document.body.textContent.split(said).length - 1, lost), 1, "the sentence shows once");
    await shootLooks(page, "host-lost");

    // Started again on the same port, it has a new token: the page's old one is refused, and
    // "Choose file…" says so rather than doing nothing.
    const second = await hostAt(onCleanup, home, first.port);
    assert.equal(second.origin, first.origin);
    assert.notEqual(second.token, first.token);
    await page.click("button.dz-btn");
    await banner(refused);
    assert.equal(await page.evaluate((said) => document.body.textContent.split(said).length - 1, refused), 1, "the sentence shows once");
    assert.equal(await page.locator(".chooser").count(), 0);
    await shootLooks(page, "host-refused");

    // Its address pasted into the same tab changes only the fragment: the page is not loaded
    // again, takes the new token, hears the host's events again, and the chooser and the check work.
    const streams = await page.evaluate(() => {
      window.__sameLoad = true;
      return window.__queltEventsOpen;
    });
    await page.goto(second.url);
    assert.equal(await page.evaluate(() => window.__sameLoad), true, "the page was loaded again");
    // Once read, the token leaves the address bar (and with it the tab's history).
    await page.waitForFunction(() => !location.hash.includes("token="));
    assert.ok(!page.url().includes(second.token), `the token is in ${page.url()}`);
    await page.waitForSelector(".host-loss", { state: "detached" });
    await page.waitForFunction((count) => window.__queltEventsOpen > count, streams, { timeout: 60_000 });
    await page.click("button.dz-btn");
    assert.deepEqual(await chooserAt(page, "Choose a file", home), ["master.wav"]);
    await page.focus(".chooser-list");
    await page.keyboard.press("Enter");
    await page.waitForFunction(shownFile, "master.wav", { timeout: 60_000 });
  },
};

await runCases("shell.mjs", cases);
