import { describe, expect, it } from "vitest";

import { tabAfterKey, type TabId } from "./tabs";

const keys: { from: TabId; key: string; to: TabId | undefined }[] = [
  { from: "qc", key: "ArrowRight", to: "encode" },
  { from: "series", key: "ArrowLeft", to: "album" },
  { from: "me", key: "ArrowRight", to: "qc" },
  { from: "qc", key: "ArrowLeft", to: "me" },
  { from: "stereo", key: "Home", to: "qc" },
  { from: "stereo", key: "End", to: "me" },
  { from: "stereo", key: "ArrowDown", to: undefined },
  { from: "stereo", key: "Enter", to: undefined },
  { from: "stereo", key: "constructor", to: undefined },
];

describe("tabAfterKey", () => {
  it.each(keys)("$key on $from goes to $to", ({ from, key, to }) => {
    expect(tabAfterKey(from, key)).toBe(to);
  });
});
