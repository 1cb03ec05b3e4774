// Settings of a build of the product: the download page that update notices point to and the
// support address of the problem report. A build sets them through its environment; the
// defaults are reserved names that never resolve.
const env = import.meta.env as Record<string, string | undefined>;

export const DOWNLOAD_PAGE_URL: string =
  env.VITE_QUELT_DOWNLOAD_PAGE ?? "https://quelt.invalid/downloads/#qc";
export const DOWNLOAD_HOST: string = new URL(DOWNLOAD_PAGE_URL).host;
export const SUPPORT_ADDRESS: string = env.VITE_QUELT_SUPPORT_ADDRESS ?? "support@quelt.invalid";
