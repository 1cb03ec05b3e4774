// The closed word lists the page narrows, against the backend's own lists: the backend's tests
// write those to an approved file in the source tree, so a word added or renamed in one place
// and not the other fails here.
import { describe, expect, it } from "vitest";

import approvedText from "../../app/tests/approved/wire_words.json?raw";
import { oneOf } from "./backend";
import { ISSUE_KINDS, REVIEW_ROLES } from "./screens/me/meBackend";
import { KEPT_KINDS } from "./screens/qc/stripBackend";
import { BLOCKER_KINDS } from "./screens/ship/shipModel";
import { POSITIVE_GAIN_RULES, PREVIEW_STATUSES } from "./screens/stereo/stereoBackend";
import { AUTHENTICITY_VERDICTS, BASIS_WORDS, CHANNEL_ORDERS } from "./wire";

const approved = JSON.parse(approvedText) as Record<string, unknown>;

describe("the page's word lists", () => {
  const lists: [string, readonly string[]][] = [
    ["analysis_basis", BASIS_WORDS],
    ["source_channel_orders", CHANNEL_ORDERS],
    ["authenticity_verdicts", AUTHENTICITY_VERDICTS],
    ["ship_blocker_kinds", BLOCKER_KINDS],
    ["strip_kept_kinds", KEPT_KINDS],
    ["stereo_preview_statuses", PREVIEW_STATUSES],
    ["stereo_positive_gain_rules", POSITIVE_GAIN_RULES],
    ["review_roles", REVIEW_ROLES],
    ["review_issue_kinds", ISSUE_KINDS],
  ];

  it.each(lists)("%s holds the backend's words", (name, words) => {
    expect([...words].sort()).toEqual([...(approved[name] as string[])].sort());
  });

  it("covers every list the backend writes", () => {
    expect(Object.keys(approved).sort()).toEqual(lists.map(([name]) => name).sort());
  });
});

describe("oneOf", () => {
  const words = ["linked", "sum"] as const;

  it.each([
    ["linked", "linked"],
    ["sum", "sum"],
    ["Linked", undefined],
    ["", undefined],
    [undefined, undefined],
    [3, undefined],
    [{ kind: "sum" }, undefined],
  ])("narrows %j to %j", (value, expected) => {
    expect(oneOf(words, value)).toBe(expected);
  });
});
