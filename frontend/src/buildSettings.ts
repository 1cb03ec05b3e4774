// Settings of a build of the product, given to the front end's build through its environment
// (QUELT_DOWNLOAD_PAGE, QUELT_SUPPORT_ADDRESS; see vite.config.ts): the download page that update
// notices offer and the problem report's support address. A build without them offers neither:
// no Download button, and a problem report that goes to the clipboard. Whether the build updates
// itself is the backend's own setting (QUELT_UPDATE_HOST), which the page asks the backend for.

/** The settings as the build hands them over, each "" when unset. */
export interface RawBuildSettings {
  downloadPage: string;
  supportAddress: string;
}

declare const __QUELT_BUILD_SETTINGS__: RawBuildSettings;

export interface BuildSettings {
  downloadPage?: string;
  /** The download page's host, which the update texts name. */
  downloadHost?: string;
  supportAddress?: string;
}

export function readBuildSettings(raw: RawBuildSettings): BuildSettings {
  const set = (value: string) => (value === "" ? undefined : value);
  const downloadPage = set(raw.downloadPage);
  return {
    downloadPage,
    downloadHost: downloadPage === undefined ? undefined : new URL(downloadPage).host,
    supportAddress: set(raw.supportAddress),
  };
}

export const BUILD: BuildSettings = readBuildSettings(__QUELT_BUILD_SETTINGS__);

/** A text that names a setting: `withValue` of it when the build sets it, else `without`. */
export function naming(value: string | undefined, withValue: (value: string) => string, without: string): string {
  return value === undefined ? without : withValue(value);
}
