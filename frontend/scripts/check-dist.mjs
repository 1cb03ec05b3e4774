#!/usr/bin/env node
// Checks the production build that the executable embeds: exactly the entry page, one script
// module, one style sheet and the display font, each referring to the others by the names that
// are really there.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

const dist = new URL("../dist/", import.meta.url).pathname;

function files(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? files(path) : [relative(dist, path)];
  });
}

const found = files(dist).sort();
const problems = [];
const one = (pattern, what) => {
  const matches = found.filter((name) => pattern.test(name));
  if (matches.length !== 1) problems.push(`expected one ${what}, found ${matches.length}`);
  return matches[0];
};
const script = one(/^assets\/index-[\w-]{8}\.js$/, "script module");
const style = one(/^assets\/index-[\w-]{8}\.css$/, "style sheet");
const font = one(/^assets\/QUELTDisplay-Regular-[\w-]{8}\.otf$/, "display font");
if (!found.includes("index.html")) problems.push("no index.html");
if (found.length !== 4) problems.push(`expected 4 files, found ${found.length}: ${found.join(", ")}`);

if (problems.length === 0) {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const css = readFileSync(join(dist, style), "utf8");
  if (!html.includes(`<script type="module" crossorigin src="/${script}"></script>`)) {
    problems.push("index.html does not load the script module");
  }
  if (!html.includes(`<link rel="stylesheet" crossorigin href="/${style}">`)) {
    problems.push("index.html does not load the style sheet");
  }
  if (!html.includes('<div id="root"></div>')) problems.push("index.html has no root element");
  if (!css.includes(`/${font}`)) problems.push("the style sheet does not load the display font");
}

if (problems.length > 0) {
  console.error(`dist check failed:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
console.log(`dist check: ${found.join(", ")}`);
