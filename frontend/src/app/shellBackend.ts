// The commands the shell itself calls: the spec catalogue, the folder test of a drop, the native
// menu's labels and the manual.
import { commandCaller, isRecord, unexpectedAnswer } from "../backend";
import type { Bridge } from "../bridge";
import type { MenuLabels } from "../i18n/i18n";
import type { SpecRow } from "../wire";

export function asSpecRows(value: unknown): SpecRow[] {
  if (!Array.isArray(value)) unexpectedAnswer("list_specs", "not a list");
  return value.map((row) => {
    if (!isRecord(row) || typeof row.id !== "string" || typeof row.name !== "string") {
      unexpectedAnswer("list_specs", "a row without id or name");
    }
    const spec: SpecRow = {
      id: row.id,
      name: row.name,
      note: typeof row.note === "string" ? row.note : "",
      group: typeof row.group === "string" ? row.group : "",
    };
    // The key's presence marks a Netflix spec, whatever its value.
    if ("netflix_accepts_pcm" in row) spec.netflix_accepts_pcm = row.netflix_accepts_pcm === true;
    return spec;
  });
}

export interface ShellBackend {
  listSpecs(): Promise<SpecRow[]>;
  pathIsDir(path: string): Promise<boolean>;
  applyMenu(labels: MenuLabels): Promise<void>;
  openManual(lang: string): Promise<void>;
}

export function shellBackendOver(bridge: Bridge): ShellBackend {
  const call = commandCaller(bridge);
  return {
    listSpecs: async () => asSpecRows(await call("list_specs")),
    pathIsDir: async (path) => (await call("path_is_dir", { path })) === true,
    applyMenu: async (labels) => {
      await call("apply_menu", { labels });
    },
    openManual: async (lang) => {
      await call("open_manual", { lang });
    },
  };
}
