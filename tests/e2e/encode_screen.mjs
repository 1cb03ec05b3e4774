// The Encode screen end to end with the real capture helper on its null endpoints: a 7.1.4 ADM
// master and an "encode" of it that ffmpeg made (delayed, softer, low-passed), compared through
// the screen while the remaining time counts down; the stereo endpoint's block; an encoded file
// without audio named as such; Stop during the capture; the exported QC report with the encode
// section; screenshots in both themes and in Japanese.
// Usage: node encode_screen.mjs [encode_run | encode_stereo | encode_no_audio | encode_stop | encode_screenshots]…
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import {
  env,
  inEachLook,
  LOOKS,
  openPage,
  ready,
  request,
  runCases,
  sharedFiles,
  skip,
  writeFixtures,
} from "./harness.mjs";

// The encode's delay in samples and its level change; its low-pass adds a little of both.
const DELAY = 240;
const GAIN_DB = -2;
const LOWPASS_HZ = 15000;

/** The commands every case here needs. */
const COMMANDS = ["encode_devices"];

/** The fixtures, and the encode ffmpeg makes from the master's twelve tracks; the cases only read them. */
const encodeFiles = () => sharedFiles("encode", writeEncodeFiles);

function writeEncodeFiles(folder) {
  const files = writeFixtures(folder);
  const master = join(folder, "encode", "e2e_encode_master.wav");
  const encoded = join(folder, "encode", "e2e_encode.wav");
  const made = spawnSync(
    "ffmpeg",
    [
      "-hide_banner",
      "-loglevel",
      "error",
      "-y",
      "-i",
      files.plain714,
      "-af",
      `adelay=delays=${DELAY}S:all=1,volume=${GAIN_DB}dB,lowpass=f=${LOWPASS_HZ}`,
      "-c:a",
      "pcm_f32le",
      encoded,
    ],
    { stdio: ["ignore", "inherit", "inherit"] },
  );
  if (made.error?.code === "ENOENT") skip("ffmpeg is not installed");
  if (made.status !== 0) throw new Error(`ffmpeg failed with status ${made.status}`);
  return { ...files, master, encoded };
}

/**
 * Opens the Encode tab, chooses the master and `encoded` (the ffmpeg encode unless given) through
 * the test shell's dialogs, and the endpoint.
 */
async function choose(page, backend, files, device, encoded = files.encoded) {
  await openPage(page, backend);
  await page.getByRole("tab", { name: "Encode" }).click();
  await page.waitForSelector(`select option[value="${device}"]`, { state: "attached" });
  const answered = await request(backend, "POST", "/__test/dialog-answers", [files.master, encoded]);
  assert.equal(answered.status, 200);
  const buttons = page.locator(".enc-grid button.ghost");
  await buttons.nth(0).click();
  await page.waitForFunction(() => document.querySelector('[data-tour="enc-adm"]')?.textContent === "e2e_encode_master.wav");
  await buttons.nth(1).click();
  await page.waitForFunction((name) => document.querySelector('[data-tour="enc-encoded"]')?.textContent === name, encoded.split("/").pop());
  await page.selectOption(".enc-endpoint select", device);
}

/** The seconds the progress line says remain, once it says any. */
async function remaining(page) {
  const line = await page.waitForFunction(
    () => document.querySelector(".enc-phase")?.textContent?.match(/^Capturing · remaining (\d+):(\d\d) \//)?.slice(1),
    null,
    { timeout: 60_000 },
  );
  const [minutes, seconds] = await line.jsonValue();
  return Number(minutes) * 60 + Number(seconds);
}

async function runToReport(page, backend, files) {
  await choose(page, backend, files, "null-7.1.4");
  await page.click(".enc-footer button");
  await page.waitForSelector(".enc-progress");
  // The four-second capture counts down while it plays.
  const first = await remaining(page);
  await page.waitForFunction(
    (start) => {
      const shown = document.querySelector(".enc-phase")?.textContent?.match(/remaining (\d+):(\d\d)/);
      return shown && Number(shown[1]) * 60 + Number(shown[2]) < start;
    },
    first,
    { timeout: 60_000 },
  );
  await page.waitForSelector(".enc-table", { timeout: 120_000 });
}

const cases = {
  async encode_run({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = encodeFiles();
    const page = await newPage();
    await runToReport(page, backend, files);

    const summary = (await page.textContent(".enc-summary")) ?? "";
    const [, lag, level] = summary.match(/^Decode lag (\d+) \([\d.]+ ms\) · capture level (-?[\d.]+) dB · lag spread 0 · /) ?? [];
    assert.ok(Number(lag) >= DELAY && Number(lag) <= DELAY + 2, summary);
    // The least-squares level also carries what the low-pass took away; it is below 0 all the same.
    assert.ok(Number(level) < 0, summary);
    // Every channel is found in its own place: the helper put ffmpeg's 7.1.4 order into bus order.
    const rows = await page.$$eval(".enc-table tbody tr", (trs) =>
      trs.map((tr) => [...tr.querySelectorAll("td")].map((cell) => cell.textContent ?? "")),
    );
    assert.deepEqual(
      rows.map((row) => row[0]),
      ["L", "R", "C", "LFE", "Ls", "Rs", "Lrs *", "Rrs *", "Ltf *", "Rtf *", "Ltr *", "Rtr *"],
    );
    for (const row of rows) {
      assert.ok(row[1]?.startsWith(lag ?? "?"), row.join(" "));
      assert.ok(Number(row[7]) > 0.5, `${row[0]} correlates with its master channel: ${row.join(" ")}`);
    }
    assert.equal(await page.locator(".enc-blocks").count(), 0);
    assert.equal(await page.locator(".enc-error").count(), 0);
    // The low-pass shows in the top band of every channel.
    const advisories = await page.$$eval(".enc-advisories li", (items) => items.map((item) => item.textContent ?? ""));
    assert.ok(advisories.some((text) => text.includes(">8k")), advisories.join("\n"));

    // The QC report of that master now carries the encode section.
    const exported = await request(backend, "POST", "/ipc/export_report", { path: files.master });
    assert.equal(exported.status, 200, JSON.stringify(exported.body));
    const html = readFileSync(exported.body, "utf8");
    assert.match(html, /<section class="encode">[\s\S]*<\/section>\n<\/body>/);
    assert.ok(html.includes(`${lag} samples`), "the section states the lag");
  },

  async encode_stereo({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = encodeFiles();
    const page = await newPage();
    await choose(page, backend, files, "null-stereo");
    await page.click(".enc-footer button");
    await page.waitForSelector(".enc-blocks", { timeout: 120_000 });
    assert.equal(
      await page.textContent(".enc-blocks p"),
      "The capture endpoint returned 2 channels, not a spatialised 7.1.4 bus. Choose a 7.1.4 output endpoint and capture again; this is an endpoint finding, not an encoder finding.",
    );
    assert.equal(await page.locator(".enc-table").count(), 0);
  },

  async encode_no_audio({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = encodeFiles();
    const page = await newPage();
    await choose(page, backend, files, "null-7.1.4", files.notAudio);
    await page.click(".enc-footer button");
    await page.waitForSelector(".enc-error", { timeout: 60_000 });
    assert.equal(await page.textContent(".enc-error"), `the encoded file ${files.notAudio} has no audio track`);
  },

  async encode_stop({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = encodeFiles();
    const page = await newPage();
    await choose(page, backend, files, "null-7.1.4");
    await page.click(".enc-footer button");
    await page.waitForFunction(() => document.querySelector(".enc-phase")?.textContent?.startsWith("Capturing"), null, {
      timeout: 60_000,
    });
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: join(artifacts, "encode-screen-capturing.png") });
    await page.getByRole("button", { name: "Stop" }).click();
    await page.waitForSelector(".enc-cancelled", { timeout: 30_000 });
    assert.equal(await page.textContent(".enc-cancelled"), "Capture stopped. Nothing was measured.");
    assert.equal(await page.locator(".enc-error").count(), 0);
    // The session is free again at once: a new run starts.
    const devices = await request(backend, "POST", "/ipc/encode_cancel", {});
    assert.equal(devices.body, false);
  },

  async encode_screenshots({ onCleanup, newPage }) {
    const backend = await ready(onCleanup, COMMANDS);
    const files = encodeFiles();
    const artifacts = env("QUELT_E2E_ARTIFACTS");
    mkdirSync(artifacts, { recursive: true });
    const page = await newPage("light");
    await runToReport(page, backend, files);
    await inEachLook(page, LOOKS, async ({ scheme, language }) => {
      const path = join(artifacts, `encode-screen-${scheme}-${language}.png`);
      await page.screenshot({ path, fullPage: true });
      console.log(`e2e encode_screenshots: wrote ${path}`);
    });
  },
};

await runCases("encode_screen.mjs", cases);
