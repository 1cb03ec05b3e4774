// The Series screen's commands: one episode's loudness (the stereo measurement for stereo
// masters, the series measurement for every other source), a folder's episode files, and
// whether a dropped path is a folder.
import { commandCaller, isRecord, unexpectedAnswer } from "../../backend";
import type { Bridge } from "../../bridge";

/** What a file is measured as: the track kind, or for Atmos the measurement source. */
export type MeasureSource = "stereo" | "surround" | "atmos-adm" | "atmos-report" | "atmos-rerender";

/** The part of either measurement record that the screen reads. */
export interface EpisodeMeasurement {
  file_name: string;
  integrated_lufs: number | null;
  true_peak_dbtp: number | null;
  loudness_range_lu: number | null;
  basis: string;
}

function level(value: unknown, command: string): number | null {
  if (value === null || typeof value === "number") return value;
  unexpectedAnswer(command, "a level that is not a number");
}

export function asEpisodeMeasurement(value: unknown, command: string): EpisodeMeasurement {
  if (!isRecord(value) || typeof value.file_name !== "string" || typeof value.basis !== "string") {
    unexpectedAnswer(command, "no file name or basis");
  }
  return {
    file_name: value.file_name,
    integrated_lufs: level(value.integrated_lufs, command),
    true_peak_dbtp: level(value.true_peak_dbtp, command),
    loudness_range_lu: level(value.loudness_range_lu, command),
    basis: value.basis,
  };
}

export function asPathList(value: unknown, command: string): string[] {
  if (!Array.isArray(value) || !value.every((path) => typeof path === "string")) {
    unexpectedAnswer(command, "not a list of paths");
  }
  return value;
}

export interface SeriesBackend {
  measure(path: string, source: MeasureSource, reportPath: string | null, confirmSmpte: boolean): Promise<EpisodeMeasurement>;
  files(dir: string): Promise<string[]>;
  isDirectory(path: string): Promise<boolean>;
}

export function seriesBackendOver(bridge: Bridge): SeriesBackend {
  const call = commandCaller(bridge);
  return {
    measure: async (path, source, reportPath, confirmSmpte) =>
      source === "stereo"
        ? asEpisodeMeasurement(await call("stereo_measure", { path }), "stereo_measure")
        : asEpisodeMeasurement(
            await call("series_measure", { path, source, reportPath, confirmSmpte }),
            "series_measure",
          ),
    files: async (dir) => asPathList(await call("series_list_files", { dir }), "series_list_files"),
    isDirectory: async (path) => (await call("path_is_dir", { path })) === true,
  };
}
