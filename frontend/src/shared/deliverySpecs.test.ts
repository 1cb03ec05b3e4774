import { describe, expect, it } from "vitest";

import {
  headerOptionLabel,
  headerSelection,
  headerSpecOptions,
  netflixVariantLabel,
  pickSpecId,
  sortSpecs,
  specGroupOf,
} from "./deliverySpecs";
import { SPECS_WITH_NETFLIX, SPECS_WITHOUT_APPLE } from "../testing/fakeBridge";
import type { SpecRow } from "../wire";

const ids = (rows: SpecRow[]) => rows.map((row) => row.id);

describe("sortSpecs", () => {
  it("orders by group music, film, eclipsa, then by name", () => {
    const shuffled = [...SPECS_WITH_NETFLIX].reverse();
    expect(ids(sortSpecs(shuffled))).toEqual([
      "apple-music",
      "sony-360",
      "amazon-film",
      "netflix-film-atmos",
      "netflix-series-pcm",
      "eclipsa-iamf",
    ]);
  });

  it("files an unknown group under music and leaves its input alone", () => {
    const rows: SpecRow[] = [
      { id: "b", name: "B", note: "", group: "film" },
      { id: "a", name: "Z", note: "", group: "podcast" },
    ];
    expect(specGroupOf(rows[1] as SpecRow)).toBe("music");
    expect(ids(sortSpecs(rows))).toEqual(["a", "b"]);
    expect(ids(rows)).toEqual(["b", "a"]);
  });
});

describe("pickSpecId", () => {
  it.each([
    { name: "known id stays", specs: SPECS_WITH_NETFLIX, id: "sony-360", picked: "sony-360" },
    { name: "catalogue without apple-music falls to the first sorted spec", specs: sortSpecs(SPECS_WITHOUT_APPLE), id: "apple-music", picked: "dolby-music" },
    { name: "empty catalogue", specs: [], id: "apple-music", picked: undefined },
  ])("$name", ({ specs, id, picked }) => {
    expect(pickSpecId(specs, id)).toBe(picked);
  });
});

describe("the folded Netflix option", () => {
  const sorted = sortSpecs(SPECS_WITH_NETFLIX);

  it("lists every other spec plus one Netflix option labelled Netflix Branded", () => {
    const options = headerSpecOptions(sorted);
    expect(ids(options)).toEqual(["apple-music", "sony-360", "amazon-film", "netflix-film-atmos", "eclipsa-iamf"]);
    expect(options.map(headerOptionLabel)).toContain("Netflix Branded");
  });

  it.each([
    { chosen: "netflix-series-pcm", shown: "netflix-film-atmos" },
    { chosen: "netflix-film-atmos", shown: "netflix-film-atmos" },
    { chosen: "amazon-film", shown: "amazon-film" },
  ])("choosing $chosen shows $shown in the header", ({ chosen, shown }) => {
    expect(headerSelection(sorted, chosen)).toBe(shown);
  });

  it("drops the brand prefix in the variant select", () => {
    expect(netflixVariantLabel(SPECS_WITH_NETFLIX[3] as SpecRow)).toBe("Series PCM");
    expect(netflixVariantLabel({ id: "x", name: "Other", note: "", group: "film" })).toBe("Other");
  });
});
