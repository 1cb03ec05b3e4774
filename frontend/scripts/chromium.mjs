// How the page's browser tools start chromium: Debian's own build, headless, with nothing that
// reaches out to the network on its own. No browser is ever downloaded.
export const CHROMIUM = "/usr/bin/chromium";

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
];
