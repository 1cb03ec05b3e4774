import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AuditionPlayer, INVALID_BLOCK } from "./auditionPlayer";
import { audioBlock, FakeAudioContext, type FakeBuffer } from "../../testing/fakeAudio";
import { deferred, type Deferred } from "../../testing/fakeBridge";

/** The player on a fake clock, with fetches the test answers one by one. */
function setUp() {
  const context = new FakeAudioContext();
  const updates: [number, boolean][] = [];
  const failures: unknown[] = [];
  const fetches: { frame: number; answer: Deferred<ArrayBuffer> }[] = [];
  const player = new AuditionPlayer({
    update: (position, playing) => updates.push([position, playing]),
    fail: (error) => failures.push(error),
    createContext: () => context,
  });
  const fetch = (frame: number) => {
    const answer = deferred<ArrayBuffer>();
    fetches.push({ frame, answer });
    return answer.promise;
  };
  const last = () => updates[updates.length - 1];
  /** The n-th fetch so far. */
  const fetched = (n: number) => {
    const entry = fetches[n];
    if (entry === undefined) throw new Error(`no fetch ${n}`);
    return entry.answer;
  };
  /** The n-th buffer source made so far. */
  const source = (n: number) => {
    const made = context.sources[n];
    if (made === undefined) throw new Error(`no source ${n}`);
    return made;
  };
  const samples = (n: number, channel: number) => (source(n).buffer as FakeBuffer).getChannelData(channel);
  return { context, updates, failures, fetches, player, fetch, last, fetched, source, samples };
}

/** Lets pending promises settle and runs the timers due within `ms`. */
const advance = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

describe("AuditionPlayer", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("does nothing for an empty range and reports the end, not playing", async () => {
    const { player, fetch, fetches, last } = setUp();
    let created = 0;
    const lazy = new AuditionPlayer({ update: () => undefined, fail: () => undefined, createContext: () => (created += 1, new FakeAudioContext()) });
    lazy.play(500, 500, fetch);
    player.play(96000, 48000, fetch);
    await advance(500);
    expect(created).toBe(0);
    expect(fetches).toHaveLength(0);
    expect(last()).toEqual([96000, false]);
    expect(player.playing).toBe(false);
    expect(player.position()).toBe(96000);
  });

  it("schedules blocks back to back on the audio clock and copies both channels", async () => {
    const { context, player, fetch, fetches, last, fetched, source, samples } = setUp();
    player.play(1000, 1000 + 60000, fetch);
    expect(last()).toEqual([1000, true]);
    await advance();
    expect(context.resumes).toBe(1);
    expect(fetches.map((f) => f.frame)).toEqual([1000]);

    context.currentTime = 0.1;
    fetched(0).resolve(audioBlock(24000, 1000));
    await advance();
    const first = source(0);
    expect(first.startedAt).toBeCloseTo(0.12, 9);
    expect(first.connected).toBe(true);
    const buffer = first.buffer as FakeBuffer;
    expect(buffer.sampleRate).toBe(48000);
    expect(buffer.channels).toHaveLength(2);
    expect(samples(0, 0)[5]).toBe(1005 / 65536);
    expect(samples(0, 1)[23999]).toBe(-24999 / 65536);

    // Half a second is queued: no fetch until less than 0.35 s is left.
    await advance(45);
    expect(fetches).toHaveLength(1);
    context.currentTime = 0.28;
    await advance(45);
    expect(fetches.map((f) => f.frame)).toEqual([1000, 25000]);
    fetched(1).resolve(audioBlock(24000));
    await advance();
    expect(source(1).startedAt).toBeCloseTo(0.62, 9);

    // 0.3001 s after the anchor at 0.12 s.
    context.currentTime = 0.4201;
    expect(player.position()).toBe(1000 + 14404);
  });

  it("never reports a position ahead of the fetched frames", async () => {
    const { context, player, fetch, fetches, fetched } = setUp();
    player.play(0, 480000, fetch);
    await advance();
    fetched(0).resolve(audioBlock(24000));
    await advance();
    // The backend stalls on the second block while the clock runs on.
    context.currentTime = 0.2;
    await advance(45);
    expect(fetches).toHaveLength(2);
    for (const time of [0.5, 1, 3]) {
      context.currentTime = time;
      await advance(45);
      expect(player.position()).toBeLessThanOrEqual(24000);
    }
    expect(player.position()).toBe(24000);
  });

  it("re-anchors after a slow backend let the queue run dry", async () => {
    const { context, player, fetch, fetched, source } = setUp();
    player.play(0, 96000, fetch);
    await advance();
    fetched(0).resolve(audioBlock(24000));
    await advance();
    context.currentTime = 0.3;
    await advance(45);
    // The second block arrives long after the first has ended at 0.52 s.
    context.currentTime = 2;
    fetched(1).resolve(audioBlock(24000));
    await advance();
    expect(source(1).startedAt).toBeCloseTo(2.02, 9);
    expect(player.position()).toBe(24000);
    context.currentTime = 2.2701;
    expect(player.position()).toBe(24000 + 12004);
  });

  it("discards a block that arrives after a pause", async () => {
    const { context, player, fetch, fetches, last, fetched } = setUp();
    player.play(4800, 96000, fetch);
    await advance();
    expect(player.pause()).toBe(4800);
    expect(last()).toEqual([4800, false]);
    fetched(0).resolve(audioBlock(24000));
    await advance(1000);
    expect(context.sources).toHaveLength(0);
    expect(fetches).toHaveLength(1);
    expect(player.playing).toBe(false);
    expect(player.position()).toBe(4800);
  });

  it("stops the queued sources when paused and drops a replaced run's late block", async () => {
    const { context, player, fetch, fetched, source, samples } = setUp();
    player.play(0, 96000, fetch);
    await advance();
    fetched(0).resolve(audioBlock(24000));
    await advance();
    context.currentTime = 0.22;
    await advance(45);
    const queued = source(0);
    player.play(48000, 96000, fetch);
    expect(queued.stopped).toBe(true);
    expect(queued.connected).toBe(false);
    await advance();
    fetched(1).resolve(audioBlock(24000)); // the first run's late block
    fetched(2).resolve(audioBlock(24000, 48000));
    await advance();
    expect(context.sources).toHaveLength(2);
    expect(samples(1, 0)[0]).toBe(48000 / 65536);
  });

  it.each([
    ["no bytes", 0],
    ["a byte count that is not whole frames", 12],
    ["more frames than the programme has left", 8 * 24001],
  ])("fails with the exact text on a block of %s", async (_name, bytes) => {
    const { player, fetch, failures, last, fetched } = setUp();
    player.play(72000, 96000, fetch);
    await advance();
    fetched(0).resolve(new ArrayBuffer(bytes));
    await advance(1000);
    expect(failures).toEqual([INVALID_BLOCK]);
    expect(last()).toEqual([72000, false]);
    expect(player.playing).toBe(false);
  });

  it("stops where it was and passes on a fetch error as received", async () => {
    const { context, player, fetch, failures, last, fetched, source } = setUp();
    player.play(0, 96000, fetch);
    await advance();
    fetched(0).resolve(audioBlock(24000));
    await advance();
    context.currentTime = 0.2501;
    await advance(45);
    const issue = { detail: "read error", kind: "read", role: "guide" };
    fetched(1).reject(issue);
    await advance();
    expect(failures).toEqual([issue]);
    expect(last()).toEqual([11044, false]);
    expect(source(0).stopped).toBe(true);
  });

  it("ends at the end position once everything fetched has played", async () => {
    const { context, player, fetch, fetches, last, fetched } = setUp();
    player.play(60000, 96000, fetch);
    await advance();
    fetched(0).resolve(audioBlock(24000));
    await advance();
    context.currentTime = 0.3;
    await advance(45);
    fetched(1).resolve(audioBlock(12000));
    await advance();
    expect(fetches).toHaveLength(2);
    context.currentTime = 0.7;
    await advance(45);
    expect(player.playing).toBe(true);
    context.currentTime = 0.78;
    await advance(45);
    expect(last()).toEqual([96000, false]);
    expect(player.playing).toBe(false);
    expect(player.position()).toBe(96000);
    expect(fetches).toHaveLength(2);
  });

  it("reports an audio output that cannot be created and stays at the start", async () => {
    const failures: unknown[] = [];
    const updates: [number, boolean][] = [];
    const player = new AuditionPlayer({
      update: (position, playing) => updates.push([position, playing]),
      fail: (error) => failures.push(error),
      createContext: () => {
        throw "no audio device";
      },
    });
    player.play(1200, 96000, () => Promise.resolve(audioBlock(24000)));
    await advance(100);
    expect(failures).toEqual(["no audio device"]);
    expect(updates[updates.length - 1]).toEqual([1200, false]);
    expect(player.playing).toBe(false);
  });

  it("keeps one audio output across runs and closes it on dispose", async () => {
    const { context, fetch } = setUp();
    let created = 0;
    const counting = new AuditionPlayer({ update: () => undefined, fail: () => undefined, createContext: () => (created += 1, context) });
    counting.play(0, 96000, fetch);
    counting.play(0, 96000, fetch);
    counting.dispose();
    expect(created).toBe(1);
    expect(context.closed).toBe(true);
  });
});
