// The page's frame against the real backend: it loads from the executable's embedded assets,
// the catalogue fills the spec choice, and a language choice survives a reload.
// Usage: node shell.mjs [shell_start]
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { env, openPage, requireFrontEnd, runCases, startBackend } from "./harness.mjs";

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
};

await runCases("shell.mjs", cases);
