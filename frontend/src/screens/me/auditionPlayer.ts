// Plays one source of an open M&E review from a programme position, fetching half-second blocks
// from the backend while it plays, and reports the position. Timing rests on the audio clock:
// blocks are scheduled back to back at clock times, and a 45 ms timer only checks whether less
// than 0.35 s is still queued. The audio output is an interface, so tests drive the player with
// a fake clock; the page uses Web Audio.
import { REVIEW_SAMPLE_RATE } from "./review";

export const INVALID_BLOCK = "Invalid M&E audition block";

const TICK_MS = 45;
const QUEUE_AHEAD_S = 0.35;
const START_DELAY_S = 0.02;
const BYTES_PER_FRAME = 8;

export interface AuditionBuffer {
  getChannelData(channel: number): Float32Array;
}

export interface AuditionSource {
  buffer: AuditionBuffer | null;
  onended: ((event: Event) => void) | null;
  connect(destination: unknown): unknown;
  start(when: number): void;
  stop(): void;
  disconnect(): void;
}

/** What the player needs of the page's audio output (a Web Audio context). */
export interface AuditionContext {
  /** The audio clock, in seconds. */
  readonly currentTime: number;
  readonly destination: unknown;
  createBuffer(channels: number, length: number, sampleRate: number): AuditionBuffer;
  createBufferSource(): AuditionSource;
  resume(): Promise<void>;
  close(): Promise<void>;
}

/** Answers the block that begins at `frame`: interleaved left/right little-endian floats. */
export type BlockFetch = (frame: number) => Promise<ArrayBuffer>;

export interface AuditionPlayerOptions {
  /** Every change of position or state. */
  update(position: number, playing: boolean): void;
  /** Playback failed; the player has stopped where it was. */
  fail(error: unknown): void;
  /** Creates the audio output at the first play. */
  createContext?: () => AuditionContext;
}

/** One playback from one start. */
interface PlaybackRun {
  start: number;
  end: number;
  fetch: BlockFetch;
  /** The programme frame that plays at `anchorTime`. */
  anchorFrame: number;
  anchorTime: number;
  /** The first frame not yet fetched. */
  nextFrame: number;
  /** When the audio queued so far ends. */
  tailTime: number;
  nodes: Set<AuditionSource>;
  timer: ReturnType<typeof setTimeout> | undefined;
}

function webAudioContext(): AuditionContext {
  return new AudioContext();
}

export class AuditionPlayer {
  private cursor = 0;
  private run: PlaybackRun | undefined;
  private context: AuditionContext | undefined;
  private readonly createContext: () => AuditionContext;

  constructor(private readonly options: AuditionPlayerOptions) {
    this.createContext = options.createContext ?? webAudioContext;
  }

  /** Whether a run is under way (fetching, queued or playing). */
  get playing(): boolean {
    return this.run !== undefined;
  }

  /** The frame playing now, never past the audio fetched; `cursor` while stopped. */
  position(): number {
    const { run, context } = this;
    if (run === undefined || context === undefined) return this.cursor;
    const elapsed = Math.max(0, context.currentTime - run.anchorTime);
    return Math.min(run.anchorFrame + Math.floor(elapsed * REVIEW_SAMPLE_RATE), run.nextFrame);
  }

  /** Stops playback; answers where it stopped. */
  pause(): number {
    const run = this.run;
    this.cursor = this.position();
    this.run = undefined;
    if (run !== undefined) {
      clearTimeout(run.timer);
      for (const node of run.nodes) {
        node.onended = null;
        node.stop();
        node.disconnect();
      }
      run.nodes.clear();
    }
    this.options.update(this.cursor, false);
    return this.cursor;
  }

  seek(frame: number): void {
    this.pause();
    this.cursor = frame;
    this.options.update(frame, false);
  }

  /** Stops and closes the audio output. */
  dispose(): void {
    this.pause();
    const context = this.context;
    this.context = undefined;
    void context?.close().catch(() => undefined);
  }

  /** Plays from `start` until `end`, fetching each block with `fetch`. */
  play(start: number, end: number, fetch: BlockFetch): void {
    this.seek(start);
    if (start >= end) return;
    let context: AuditionContext;
    try {
      this.context ??= this.createContext();
      context = this.context;
    } catch (error) {
      this.options.fail(error);
      return;
    }
    const run: PlaybackRun = {
      start,
      end,
      fetch,
      anchorFrame: start,
      anchorTime: context.currentTime,
      nextFrame: start,
      tailTime: 0,
      nodes: new Set(),
      timer: undefined,
    };
    this.run = run;
    this.options.update(start, true);
    this.step(run, async () => {
      await context.resume();
      await this.tick(run, context);
    });
  }

  /** Runs one asynchronous step of `run`; a failure stops the run if it is still current. */
  private step(run: PlaybackRun, work: () => Promise<void>): void {
    work().catch((error: unknown) => {
      if (run !== this.run) return;
      this.pause();
      this.options.fail(error);
    });
  }

  private async tick(run: PlaybackRun, context: AuditionContext): Promise<void> {
    if (run !== this.run) return;
    this.options.update(this.position(), true);
    if (run.nextFrame < run.end && run.tailTime <= context.currentTime + QUEUE_AHEAD_S) {
      const block = await run.fetch(run.nextFrame);
      if (run !== this.run) return;
      this.schedule(run, context, block);
    } else if (run.nextFrame === run.end && context.currentTime >= run.tailTime) {
      this.seek(run.end);
      return;
    }
    run.timer = setTimeout(() => this.step(run, () => this.tick(run, context)), TICK_MS);
  }

  private schedule(run: PlaybackRun, context: AuditionContext, block: ArrayBuffer): void {
    const frames = block.byteLength / BYTES_PER_FRAME;
    if (!Number.isInteger(frames) || frames === 0 || frames > run.end - run.nextFrame) throw INVALID_BLOCK;
    const buffer = context.createBuffer(2, frames, REVIEW_SAMPLE_RATE);
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    const samples = new DataView(block);
    for (let i = 0; i < frames; i += 1) {
      left[i] = samples.getFloat32(i * BYTES_PER_FRAME, true);
      right[i] = samples.getFloat32(i * BYTES_PER_FRAME + 4, true);
    }

    const now = context.currentTime;
    if (run.nextFrame === run.start || run.tailTime <= now) {
      // The first block, or the queue ran dry: what plays next starts shortly after now.
      run.anchorFrame = run.nextFrame;
      run.anchorTime = now + START_DELAY_S;
      run.tailTime = run.anchorTime;
    }
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    source.onended = () => {
      run.nodes.delete(source);
      source.disconnect();
    };
    run.nodes.add(source);
    source.start(run.tailTime);
    run.tailTime += frames / REVIEW_SAMPLE_RATE;
    run.nextFrame += frames;
  }
}
