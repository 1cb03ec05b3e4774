// The commands of the background picture: read the stored picture, store a new one, clear it.
import { asBytes, commandCaller } from "../backend";
import type { Bridge } from "../bridge";

export interface BackgroundBackend {
  /** The stored JPEG; empty when there is none. */
  backgroundGet(): Promise<ArrayBuffer>;
  backgroundSet(path: string): Promise<void>;
  backgroundClear(): Promise<void>;
}

export function backgroundBackendOver(bridge: Bridge): BackgroundBackend {
  const call = commandCaller(bridge);
  return {
    backgroundGet: async () => asBytes(await call("background_get"), "background_get"),
    backgroundSet: async (path) => {
      await call("background_set", { path });
    },
    backgroundClear: async () => {
      await call("background_clear");
    },
  };
}
