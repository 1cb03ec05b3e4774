// Shared parts of the browser tests: the backend under --serve --test-shell, its test routes,
// Debian's chromium through playwright-core, and the skip convention (exit 77 with the reason).
// A script runs its cases one after another in one browser; each case has its own browser
// context, backend, work folder and clean-ups. Input files that no case changes are written once
// per script (`sharedFiles`); a screen is photographed in every look on one page (`inEachLook`),
// and checked with axe-core in both themes there (`assertAccessible`).
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { pathToFileURL } from "node:url";

export const SKIP = 77;

export function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run this through ctest`);
  return value;
}

export class Skip extends Error {}

/** Ends the case as skipped, naming why. */
export function skip(reason) {
  throw new Skip(reason);
}

/** The script's one chromium, started when a case first asks for a page, with `extraArgs`. */
function sharedBrowser(extraArgs = []) {
  let launched;
  const launch = async () => {
    const frontend = env("QUELT_FRONTEND");
    const { chromium } = createRequire(join(frontend, "package.json"))("playwright-core");
    const { CHROMIUM, CHROMIUM_ARGS } = await import(pathToFileURL(join(frontend, "scripts", "chromium.mjs")).href);
    if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/install`);
    return chromium.launch({ executablePath: CHROMIUM, headless: true, args: [...CHROMIUM_ARGS, ...extraArgs] });
  };
  return {
    get() {
      launched ??= launch();
      return launched;
    },
    async close() {
      const browser = await launched?.catch(() => undefined);
      await browser?.close();
    },
  };
}

/**
 * Runs one case. Its body gets `onCleanup(fn)`, `newPage(colorScheme)` (a page in a fresh
 * browser context, 880 × 780) and `workFolder()` (a fresh folder of its own). Answers "passed",
 * "skipped" or "failed".
 */
async function runCase(name, body, browser) {
  const cleanups = [];
  const onCleanup = (cleanup) => cleanups.push(cleanup);
  const newPage = async (colorScheme = "light") => {
    const context = await (await browser.get()).newContext({ viewport: { width: 880, height: 780 }, colorScheme });
    onCleanup(() => context.close());
    return context.newPage();
  };
  const workFolder = () => {
    const folder = join(env("QUELT_E2E_WORK"), name);
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    return folder;
  };
  let outcome = "passed";
  try {
    await body({ onCleanup, newPage, workFolder });
    console.log(`e2e ${name}: passed`);
  } catch (error) {
    if (error instanceof Skip) {
      console.log(`e2e ${name}: skipped: ${error.message}`);
      outcome = "skipped";
    } else {
      console.error(`e2e ${name}: failed`);
      console.error(error);
      outcome = "failed";
    }
  } finally {
    for (const cleanup of cleanups.reverse()) {
      try {
        await cleanup();
      } catch (error) {
        console.error("cleanup:", error);
      }
    }
  }
  return outcome;
}

/**
 * Runs the named cases of a script, or all of them without names, in one browser (started with
 * `browserArgs` besides the usual ones). Exit status 1 when a case failed; else 0 when a case
 * passed (a skipped one is named in the output); else 77, every case skipped.
 */
export async function runCases(script, cases, names = process.argv.slice(2), { browserArgs = [] } = {}) {
  const unknown = names.filter((name) => !(name in cases));
  if (unknown.length > 0) {
    console.error(`unknown case "${unknown.join(", ")}"; cases of ${script}: ${Object.keys(cases).join(", ")}`);
    process.exit(2);
  }
  const browser = sharedBrowser(browserArgs);
  const outcomes = [];
  try {
    for (const name of names.length > 0 ? names : Object.keys(cases)) outcomes.push(await runCase(name, cases[name], browser));
  } finally {
    await browser.close();
  }
  if (outcomes.includes("failed")) process.exitCode = 1;
  else if (outcomes.includes("passed")) process.exitCode = 0;
  else process.exitCode = SKIP;
}

function runFixtureWriter(args) {
  const run = spawnSync(env("QUELT_E2E_FIXTURES"), args, { stdio: "inherit" });
  if (run.status !== 0) throw new Error(`fixture writer failed with status ${run.status}`);
}

const sharedWrites = new Map();

/**
 * Files that several cases of a script read and none of them changes, written once per run of
 * the script by `write(folder)` into a folder of its own beside the cases' folders; answers what
 * `write` answered. A case that changes files works in its own `workFolder()`.
 */
export function sharedFiles(name, write) {
  if (!sharedWrites.has(name)) {
    const folder = join(env("QUELT_E2E_WORK"), `shared-${name}`);
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    sharedWrites.set(name, write(folder));
  }
  return sharedWrites.get(name);
}

export function writeFixtures(folder) {
  runFixtureWriter([folder]);
  return {
    admMaster: join(folder, "e2e_adm_master.wav"),
    dbmdMaster: join(folder, "tour", "e2e_dbmd_master.wav"),
    wave64Master: join(folder, "wave64", "e2e_adm_master.w64"),
    notAudio: join(folder, "notes.wav"),
    mePrintmaster: join(folder, "me_review", "me_printmaster.wav"),
    meStem: join(folder, "me_review", "me_stem.wav"),
    meGuide: join(folder, "me_review", "me_guide.wav"),
    meGuide44k: join(folder, "me_review", "me_guide_44k.wav"),
    plain714: join(folder, "encode", "e2e_encode_714.wav"),
    nan51: join(folder, "nonfinite", "e2e_nan_51.wav"),
    nanAdm: join(folder, "nonfinite", "e2e_nan_adm.wav"),
  };
}

/** The fixture writer's files (as `writeFixtures` answers them), written once per script; cases only read them. */
export const sharedFixtures = () => sharedFiles("fixtures", writeFixtures);

/**
 * An album folder: "01 Opening", "02 Night Drive", "03 Interlude" and "04 Home", each an ADM
 * master ("… ADM.wav") with its stereo master, the third stereo master 6 dB quieter than the
 * rest; beside them notes.wav and trailer.mp4, which are not audio.
 */
export function writeAlbumFixtures(folder) {
  runFixtureWriter(["--album", folder]);
  return folder;
}

/**
 * Listens to the backend's events as the page does, over /events; `events(name)` answers the
 * payloads of that name received so far. Ends with the case.
 */
export async function listenToEvents(backend, onCleanup) {
  const controller = new AbortController();
  const response = await fetch(`${backend.origin}/events`, {
    headers: { "X-Quelt-Token": backend.token },
    signal: controller.signal,
  });
  if (!response.ok) throw new Error(`/events answered ${response.status}`);
  const received = [];
  const reading = (async () => {
    const decoder = new TextDecoder();
    let buffered = "";
    for await (const chunk of response.body) {
      buffered += decoder.decode(chunk, { stream: true });
      let end;
      while ((end = buffered.indexOf("\n\n")) >= 0) {
        const block = buffered.slice(0, end);
        buffered = buffered.slice(end + 2);
        let name = "message";
        const data = [];
        for (const line of block.split("\n")) {
          if (line.startsWith("event:")) name = line.slice(6).trim();
          else if (line.startsWith("data:")) data.push(line.slice(5).trimStart());
        }
        if (data.length > 0) received.push({ name, payload: JSON.parse(data.join("\n")) });
      }
    }
  })().catch(() => undefined);
  onCleanup(async () => {
    controller.abort();
    await reading;
  });
  return { events: (name) => received.filter((event) => event.name === name).map((event) => event.payload) };
}

/** Writes an ADM master whose last two objects hold only zeros to `path`. */
export function writeSilentObjectsMaster(path) {
  const run = spawnSync(env("QUELT_E2E_FIXTURES"), ["--silent-objects", path], { stdio: "inherit" });
  if (run.status !== 0) throw new Error(`fixture writer failed with status ${run.status}`);
  return path;
}

export function testdataFolder() {
  return process.env.QUELT_TESTDATA || env("QUELT_TESTDATA_DEFAULT");
}

/**
 * Starts quelt-qc-gui --serve --test-shell on a free port (or on `port`, to come back to the same
 * page origin after a restart) and reads the page's URL from its one line of standard output.
 * TMPDIR is left out of its environment, so reports go to the private temporary folder; `env`
 * sets more of it (a HOME of the case's own). The answer's `stop()` ends the backend before the
 * case ends.
 */
export async function startBackend(onCleanup, { port = 0, env: extraEnv = {} } = {}) {
  const childEnv = { ...process.env, ...extraEnv };
  delete childEnv.TMPDIR;
  const child = spawn(env("QUELT_GUI"), ["--serve", "--test-shell", "--port", String(port)], {
    stdio: ["ignore", "pipe", "inherit"],
    env: childEnv,
  });
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once("exit", resolve);
      child.kill("SIGTERM");
    });
  onCleanup(stop);
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the backend printed no URL within 20 s")), 20_000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the backend ended with status ${code} before printing its URL`));
    });
  });
  const parsed = new URL(url);
  const token = new URLSearchParams(parsed.hash.slice(1)).get("token");
  if (!token) throw new Error(`no token in the URL line: ${url}`);
  return { url, origin: parsed.origin, port: Number(parsed.port), token, stop };
}

/** A request to the backend with the launch token; answers {status, body}. */
export async function request(backend, method, route, body) {
  const response = await fetch(backend.origin + route, {
    method,
    headers: { "X-Quelt-Token": backend.token, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let json;
  try {
    json = text === "" ? null : JSON.parse(text);
  } catch {
    json = text;
  }
  return { status: response.status, body: json };
}

/**
 * Runs `exportIt` (the click that exports a report) and answers the tab the served page opened
 * for it, once the tab shows the report: `tab`, the report's file `name` (the last part of its
 * address) and its `address`. The report comes from the host's /reports/ route, never through
 * the desktop's opener, and its address holds no query (no token).
 */
export async function exportedReportTab(page, backend, exportIt) {
  const opened = page.waitForEvent("popup", { timeout: 120_000 });
  await exportIt();
  const tab = await opened;
  await tab.waitForURL(/\/reports\/[A-Za-z0-9_-]+\/[^/?#]+$/, { timeout: 120_000 });
  await tab.waitForLoadState();
  const address = new URL(tab.url());
  assert.equal(address.origin, backend.origin, "the report comes from the page's own host");
  assert.deepEqual((await request(backend, "GET", "/__test/opener-log")).body, [], "nothing went to the desktop's opener");
  return { tab, name: decodeURIComponent(address.pathname.split("/").pop()), address: address.href };
}

/** Skips the case while this build has no such command. */
export async function requireCommand(backend, command) {
  const probe = await request(backend, "POST", `/ipc/${command}`, {});
  if (probe.status === 404 && probe.body === `Command ${command} not found`) {
    skip(`the backend answers "Command ${command} not found": the command is not in this build yet`);
  }
}

/** Skips the case when the executable was built before the front end was. */
export async function requireFrontEnd(backend) {
  const page = await fetch(backend.origin + "/");
  const text = await page.text();
  if (!text.includes('id="root"')) {
    skip("the executable embeds no front end: build frontend/ (npm run build) before the executable");
  }
}

/**
 * Starts the backend for one case and answers it once it serves the page and every command in
 * `commands`; the case is skipped otherwise. `options` are `startBackend`'s.
 */
export async function ready(onCleanup, commands = [], options = {}) {
  const backend = await startBackend(onCleanup, options);
  await requireFrontEnd(backend);
  for (const command of commands) await requireCommand(backend, command);
  return backend;
}

/**
 * Opens the page and waits until the catalogue has been answered. The page is a returning
 * user's, whose guided tour is done, so that the tour does not cover the screen under test;
 * with `firstStart` it is the page of a first start.
 */
export async function openPage(page, backend, { firstStart = false } = {}) {
  // Counts the openings of the page's event streams, so that a drop is sent once the page hears it.
  await page.addInitScript(() => {
    const NativeEventSource = window.EventSource;
    window.__queltEventsOpen = 0;
    window.EventSource = class extends NativeEventSource {
      constructor(...args) {
        super(...args);
        this.addEventListener("open", () => {
          window.__queltEventsOpen += 1;
        });
      }
    };
  });
  if (!firstStart) {
    await page.addInitScript(() => {
      if (localStorage.getItem("quelt-qc-tour") === null) localStorage.setItem("quelt-qc-tour", '{"done":true,"step":25}');
    });
  }
  await page.goto(backend.url);
  await page.waitForSelector(".spec-select option", { state: "attached" });
}

/** Waits until a page opened by `openPage` hears the backend's events. */
export async function eventStreamOpen(page) {
  await page.waitForFunction(() => window.__queltEventsOpen > 0, null, { timeout: 60_000 });
}

/**
 * Drops `path` on the window through the test shell, once the page (opened by `openPage`) hears
 * the backend's events, and waits until the page function `taken` (given `arg`) holds. The drop
 * is sent once: a second one would start the work again.
 */
export async function dropUntilTaken(page, backend, path, taken, arg) {
  await eventStreamOpen(page);
  const sent = await request(backend, "POST", "/__test/drag-drop", { type: "drop", paths: [path] });
  if (sent.status !== 200) throw new Error(`drag-drop answered ${sent.status}: ${JSON.stringify(sent.body)}`);
  try {
    await page.waitForFunction(taken, arg, { timeout: 60_000 });
  } catch {
    throw new Error(`the page never took the drop of ${path}`);
  }
}

/** Drops a file on the QC screen: taken once a check is under way, or the file's result or an error line shows. */
export async function dropFile(page, backend, path) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const taken = (fileName) =>
    document.querySelector(".dz-busy, .drop-zone .error-line") !== null ||
    document.querySelector(".file-card h2")?.textContent === fileName;
  await dropUntilTaken(page, backend, path, taken, name);
}

/** The looks every screen is photographed in: both themes, and one CJK language. */
export const LOOKS = [
  { scheme: "light", language: "en" },
  { scheme: "dark", language: "en" },
  { scheme: "light", language: "ja" },
];

/** The picture `name` of a state in `look`: "{name}-{scheme}", with "-{language}" after it in another language than English. */
export function lookShotName(name, { scheme, language }) {
  return `${name}-${language === "en" ? scheme : `${scheme}-${language}`}`;
}

/**
 * Photographs the page in each look as `lookShotName(name, look)` among the artifacts, the whole
 * page with `fullPage`; `before(look)`, when given, first brings about (or checks) the state
 * shown in that look.
 */
export async function shootLooks(page, name, { before, fullPage = false } = {}) {
  const artifacts = env("QUELT_E2E_ARTIFACTS");
  mkdirSync(artifacts, { recursive: true });
  await inEachLook(page, LOOKS, async (look) => {
    await before?.(look);
    const path = join(artifacts, `${lookShotName(name, look)}.png`);
    await page.screenshot({ path, fullPage });
    console.log(`e2e: wrote ${path}`);
  });
}

/**
 * What sticks out of the boxes matching `selector`: each box whose content is wider than its own
 * width, and each table cell whose right edge lies past the box's padding, as text.
 */
export function overflowing(page, selector) {
  return page.$$eval(selector, (boxes) =>
    boxes.flatMap((box) => {
      const style = getComputedStyle(box);
      const inner = box.getBoundingClientRect().right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
      const found = box.scrollWidth > box.clientWidth ? [`${box.className}: ${box.scrollWidth} px wide in ${box.clientWidth} px`] : [];
      for (const cell of box.querySelectorAll("th, td")) {
        const right = cell.getBoundingClientRect().right;
        if (right > inner + 0.5) found.push(`${box.className}: "${cell.textContent}" ends at ${right} px, past ${inner} px`);
      }
      return found;
    }),
  );
}

/** Lets the page run whatever its last answers started and draw the result. */
export async function pageSettled(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))));
}

/**
 * Shows the page in `look`, as a user would bring it about: the colour scheme the way the system
 * changes it, the language through the header's language menu; answers once the page has been
 * drawn in that look, its fonts loaded and its transitions ended.
 */
export async function showLook(page, look) {
  await page.emulateMedia({ colorScheme: look.scheme });
  if ((await page.inputValue(".lang-select")) !== look.language) {
    await page.selectOption(".lang-select", look.language);
    await page.waitForFunction((code) => localStorage.getItem("quelt-qc-lang") === code, look.language);
  }
  await pageSettled(page);
  await page.evaluate(async () => {
    await document.fonts.ready;
    const transitions = document.getAnimations().filter((running) => running instanceof CSSTransition);
    await Promise.all(transitions.map((running) => running.finished.catch(() => undefined)));
  });
}

let axeSource;

/**
 * The serious and critical faults that axe-core finds on the page as it is shown now, one line
 * each: the rule, what it asks, and the elements that break it. axe-core comes from the front
 * end's packages and is evaluated in the page on the first call.
 */
export async function accessibilityFaults(page) {
  if (!(await page.evaluate(() => "axe" in window))) {
    axeSource ??= readFileSync(createRequire(join(env("QUELT_FRONTEND"), "package.json")).resolve("axe-core/axe.min.js"), "utf8");
    await page.evaluate(axeSource);
  }
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { resultTypes: ["violations"] });
    return violations
      .filter((fault) => fault.impact === "serious" || fault.impact === "critical")
      .map((fault) => {
        const where = fault.nodes.map((node) => `${node.target.join(" ")} ${JSON.stringify(node.any[0]?.data ?? null)}`);
        return `${fault.id} (${fault.impact}): ${fault.help}:\n  ${where.join("\n  ")}`;
      });
  });
}

/** Fails when axe-core finds a serious or critical fault on the page as it is shown now. */
export async function assertAccessible(page, state) {
  const faults = await accessibilityFaults(page);
  assert.deepEqual(faults, [], `accessibility faults in ${state}:\n${faults.join("\n")}`);
}

/**
 * Checks the page's present state with axe-core in the light and the dark theme (as the system
 * sets them), then shows it in the light one again.
 */
export async function assertAccessibleInBothThemes(page, state) {
  for (const look of LOOKS.slice(0, 2)) {
    await showLook(page, look);
    await assertAccessible(page, `${state} in the ${look.scheme} theme`);
  }
  await showLook(page, LOOKS[0]);
}

/**
 * Presses `key` (Tab, Shift+Tab…) until the focused element matches `selector`, as a keyboard
 * user moves through the page; fails after `limit` presses.
 */
export async function pressUntilFocused(page, key, selector, limit = 40) {
  for (let pressed = 0; pressed < limit; pressed += 1) {
    await page.keyboard.press(key);
    if (await page.evaluate((wanted) => document.activeElement?.matches(wanted) === true, selector)) return pressed + 1;
  }
  throw new Error(`${limit} presses of ${key} never reached ${selector}`);
}

/**
 * Photographs the page's present state in each of `looks` (`shoot(look)` takes the picture), then
 * brings the page back to the first look, so that the steps between pictures run in one look.
 * Each look is also checked with axe-core, so every state photographed in both themes and in
 * another language is checked in each of them.
 */
export async function inEachLook(page, looks, shoot) {
  for (const look of looks) {
    await showLook(page, look);
    await shoot(look);
    await assertAccessible(page, `the state photographed in the ${look.scheme} theme in ${look.language}`);
  }
  await showLook(page, looks[0]);
}
