// The command of the problem report: the installation's facts. The backend keeps the key
// `macOSVersion` on every system; on Linux it carries the distribution's version.
import { commandCaller, isRecord, unexpectedAnswer } from "../backend";
import type { Bridge } from "../bridge";

export interface BugReportMetadata {
  appDisplayName: string;
  version: string;
  build: string;
  macOSVersion: string;
  architecture: string;
}

export function asBugReportMetadata(value: unknown): BugReportMetadata {
  const command = "bug_report_metadata";
  if (!isRecord(value)) unexpectedAnswer(command, "not an object");
  const text = (field: keyof BugReportMetadata): string => {
    const found = value[field];
    if (typeof found !== "string") unexpectedAnswer(command, `no text ${field}`);
    return found;
  };
  return {
    appDisplayName: text("appDisplayName"),
    version: text("version"),
    build: text("build"),
    macOSVersion: text("macOSVersion"),
    architecture: text("architecture"),
  };
}

export interface ProblemReportBackend {
  bugReportMetadata(): Promise<BugReportMetadata>;
}

export function problemReportBackendOver(bridge: Bridge): ProblemReportBackend {
  const call = commandCaller(bridge);
  return {
    bugReportMetadata: async () => asBugReportMetadata(await call("bug_report_metadata")),
  };
}
