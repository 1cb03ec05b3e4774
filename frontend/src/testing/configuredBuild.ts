// The build-settings module of a build that sets both settings, as a release build does, for
// the tests that mock it:
//   vi.mock("…/buildSettings", async () => (await import("…/configuredBuild")).configuredBuild());
import { vi } from "vitest";

import type * as BuildSettingsModule from "../buildSettings";

export const CONFIGURED = {
  downloadPage: "https://www.quelt.example/downloads/#qc",
  supportAddress: "support@quelt.example",
};

export async function configuredBuild(): Promise<typeof BuildSettingsModule> {
  const actual = await vi.importActual<typeof BuildSettingsModule>("../buildSettings");
  return { ...actual, BUILD: actual.readBuildSettings(CONFIGURED) };
}
