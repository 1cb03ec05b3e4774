import { afterEach, describe, expect, it } from "vitest";

import { commandErrorText, HostLossError } from "./errors";
import { setLanguage } from "../i18n/i18n";

describe("commandErrorText", () => {
  afterEach(() => setLanguage("en"));

  it.each([
    { name: "a text as it is", error: "run QC first", text: "run QC first" },
    { name: "an error's message", error: new Error("boom"), text: "boom" },
    { name: "another value as JSON", error: { code: 3 }, text: '{"code":3}' },
  ])("$name", ({ error, text }) => {
    expect(commandErrorText(error)).toBe(text);
  });

  it("names the host's loss in its short line, which the page's banner explains", () => {
    expect(commandErrorText(new HostLossError("lost"))).toBe("QUELT QC could not be reached");
    expect(commandErrorText(new HostLossError("refused"))).toBe("QUELT QC did not accept this page");
    // Met in one language, read in another.
    const lost = new HostLossError("lost");
    setLanguage("de");
    expect(commandErrorText(lost)).toBe("QUELT QC war nicht erreichbar");
  });
});
