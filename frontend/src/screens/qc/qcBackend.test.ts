import { describe, expect, it } from "vitest";

import { asAnalysis } from "./qcBackend";
import { admMaster, iamfFile } from "../../testing/analyses";

describe("asAnalysis", () => {
  it("keeps a complete record as it is", () => {
    expect(asAnalysis(admMaster())).toEqual(admMaster());
    expect(asAnalysis(iamfFile())).toEqual(iamfFile());
  });

  it("reads missing lists as empty and missing records as null, so the screens can walk them", () => {
    const analysis = asAnalysis({
      probe: { path: "/m/a.wav", iamf: { audio_elements: [{ kind: "scene" }] }, dbmd: { atmos_trims: {} } },
      report: { spec_name: "S", items: [null, { name: "Sample rate" }] },
    });
    expect(analysis.probe).toMatchObject({ beds: [], objects: [], anomalies: [], motion: [], trajectory: null, is_dynamic: null });
    expect(analysis.probe.dbmd?.atmos_trims?.blocks).toEqual([]);
    expect(analysis.probe.iamf?.audio_elements[0]?.layers).toEqual([]);
    expect([analysis.loudness, analysis.authenticity, analysis.sync]).toEqual([null, null, null]);
    expect(analysis.report?.items).toEqual([{ name: "Sample rate" }]);
  });

  it("leaves the iamf key out for a file that is not IAMF", () => {
    expect("iamf" in asAnalysis({ probe: { path: "/m/a.wav", iamf: null } }).probe).toBe(false);
  });

  it.each([null, [], { probe: null }, { probe: { path: 3 } }])("refuses %j", (value) => {
    expect(() => asAnalysis(value)).toThrow();
  });
});
