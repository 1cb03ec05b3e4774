// A Web Audio stand-in for the M&E audition player: a clock the test sets, buffers that keep
// their samples and buffer sources that record when they were started and stopped.
import type { AuditionBuffer, AuditionContext, AuditionSource } from "../screens/me/auditionPlayer";

export class FakeBuffer implements AuditionBuffer {
  readonly channels: Float32Array[];
  constructor(
    count: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.channels = Array.from({ length: count }, () => new Float32Array(length));
  }
  getChannelData(channel: number): Float32Array {
    const data = this.channels[channel];
    if (data === undefined) throw new Error(`no channel ${channel}`);
    return data;
  }
}

export class FakeSource implements AuditionSource {
  buffer: AuditionBuffer | null = null;
  onended: ((event: Event) => void) | null = null;
  startedAt: number | undefined;
  connected = false;
  stopped = false;
  connect(): void {
    this.connected = true;
  }
  start(when: number): void {
    this.startedAt = when;
  }
  stop(): void {
    this.stopped = true;
  }
  disconnect(): void {
    this.connected = false;
  }
}

/** An audio output whose clock the test sets. */
export class FakeAudioContext implements AuditionContext {
  currentTime = 0;
  readonly destination = {};
  readonly sources: FakeSource[] = [];
  closed = false;
  resumes = 0;
  createBuffer(channels: number, length: number, sampleRate: number): FakeBuffer {
    return new FakeBuffer(channels, length, sampleRate);
  }
  createBufferSource(): FakeSource {
    const source = new FakeSource();
    this.sources.push(source);
    return source;
  }
  resume(): Promise<void> {
    this.resumes += 1;
    return Promise.resolve();
  }
  close(): Promise<void> {
    this.closed = true;
    return Promise.resolve();
  }
}

/** A block of `frames` frames whose left samples count up from `first` and right samples are negative. */
export function audioBlock(frames: number, first = 0): ArrayBuffer {
  const bytes = new ArrayBuffer(frames * 8);
  const view = new DataView(bytes);
  for (let i = 0; i < frames; i += 1) {
    view.setFloat32(i * 8, (first + i) / 65536, true);
    view.setFloat32(i * 8 + 4, -(first + i) / 65536, true);
  }
  return bytes;
}
