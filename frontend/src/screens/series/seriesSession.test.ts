import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";

import type { EpisodeMeasurement, SeriesBackend } from "./seriesBackend";
import { createSeriesSession } from "./seriesSession";
import { EMPTY_STORE, type SeriesStore } from "./seriesStore";
import { deferred, type Deferred } from "../../testing/fakeBridge";

/** A session over a store kept in memory, whose dialogs and measurements the test answers. */
function scriptedSession(options: { refuseSaves?: boolean } = {}) {
  const dialogs: Deferred<string | string[] | null>[] = [];
  const measures: { path: string; answer: Deferred<EpisodeMeasurement> }[] = [];
  const saved: SeriesStore[] = [];
  const backend: SeriesBackend = {
    files: () => Promise.resolve([]),
    isDirectory: () => Promise.resolve(false),
    measure(path) {
      const answer = deferred<EpisodeMeasurement>();
      measures.push({ path, answer });
      return answer.promise;
    },
  };
  const session = createRoot(() =>
    createSeriesSession({
      backend,
      openDialog: () => {
        const answer = deferred<string | string[] | null>();
        dialogs.push(answer);
        return answer.promise;
      },
      load: () => ({ ok: true, store: EMPTY_STORE }),
      save: (store) => {
        if (options.refuseSaves) return false;
        saved.push(store);
        return true;
      },
    }),
  );
  return { session, dialogs, measures, saved };
}

const measured = (file_name: string, integrated_lufs: number): EpisodeMeasurement => ({
  file_name,
  integrated_lufs,
  loudness_range_lu: 6,
  true_peak_dbtp: -2,
  basis: "stereo-direct",
});

describe("series session", () => {
  it("runs one piece of work at a time, measures in order and keeps the failed files pending", async () => {
    const { session, dialogs, measures, saved } = scriptedSession();
    expect(session.createSeason(" S1 ")).toBe(true);
    expect(session.store().selected).toBe("S1");

    const picking = session.pickFiles();
    await session.pickFiles(); // refused while the first dialog is open
    expect(dialogs).toHaveLength(1);
    dialogs[0]!.resolve(["/m/ep01.wav", "/m/ep02.wav", "/m/ep01.wav"]);
    await picking;
    expect(session.pending().map((file) => [file.path, file.number])).toEqual([
      ["/m/ep01.wav", "1"],
      ["/m/ep02.wav", "2"],
    ]);

    const measuring = session.measureAndSave();
    expect(session.canMeasure()).toBe(false);
    await Promise.resolve();
    expect(session.progress()).toBe("1 / 2 · ep01.wav");
    measures[0]!.answer.resolve(measured("ep01.wav", -23));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(measures.map((entry) => entry.path)).toEqual(["/m/ep01.wav", "/m/ep02.wav"]);
    measures[1]!.answer.reject("read failed");
    await measuring;

    expect(session.progress()).toBe("");
    expect(session.busy()).toBe(false);
    expect(session.pending().map((file) => file.path)).toEqual(["/m/ep02.wav"]);
    expect(session.messages().map((message) => message.file)).toEqual(["ep02.wav"]);
    expect(saved.at(-1)?.seasons[0]?.tracks.stereo.episodes.map((episode) => episode.number)).toEqual([1]);
  });

  it("takes a change only when it was saved", () => {
    const { session, saved } = scriptedSession({ refuseSaves: true });
    expect(session.createSeason("S1")).toBe(false);
    expect(session.store()).toEqual(EMPTY_STORE);
    expect(session.messages()).toEqual([{ key: "series.saveError" }]);
    expect(saved).toEqual([]);
  });
});
