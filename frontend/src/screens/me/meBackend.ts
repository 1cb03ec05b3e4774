// The M&E Review screen's commands: opening and checking the three sources (`me_prepare`), the
// dialogue-bleed scan (`me_scan`) and half-second audition blocks (`me_audio`, raw bytes). Their
// errors arrive as the backend sent them: an issue record {detail, kind, role} or a message.
import { asBytes, commandCaller, isRecord, listOr, unexpectedAnswer } from "../../backend";
import type { Bridge } from "../../bridge";

export const REVIEW_ROLES = ["printmaster", "me", "guide"] as const;
export type ReviewRole = (typeof REVIEW_ROLES)[number];

export const ISSUE_KINDS = ["read", "format", "layout", "layout_mismatch", "length", "start", "confirm", "range"] as const;
export type IssueKind = (typeof ISSUE_KINDS)[number];

/** A problem with one source, as `me_prepare`, `me_scan` and `me_audio` refuse. */
export interface ReviewIssue {
  role: ReviewRole;
  kind: IssueKind;
  detail: string;
}

export interface SourceInfo {
  /** Channel labels ("Left", "Right", …). */
  channels: string[];
  bits: number;
  /** Auditions of this source are a stereo downmix (5.1). */
  downmix: boolean;
}

export interface ReviewInfo {
  /** The programme length in frames at 48 kHz. */
  frames: number;
  needs_confirmation: boolean;
  /** Printmaster, M&E, guide. */
  sources: SourceInfo[];
}

/** The answer of `me_prepare`: the review id to quote back, and the sources. */
export interface PreparedReview {
  id: number;
  info: ReviewInfo;
}

export interface Hit {
  start_sample: number;
  end_sample: number;
  me_channel: string;
  guide_channel: string;
  peak_similarity: number;
}

export interface ReviewScan {
  sufficient_guide: boolean;
  hits: Hit[];
}

export interface MeBackend {
  /** `me_prepare` with the printmaster, the M&E and the guide, in that order. */
  prepare(paths: readonly string[]): Promise<PreparedReview>;
  scan(id: number, confirmed: boolean): Promise<ReviewScan>;
  /** Interleaved left/right little-endian 32-bit floats from `start` on. */
  audio(id: number, role: ReviewRole, start: number): Promise<ArrayBuffer>;
}

const numberOr = (value: unknown, fallback: number): number => (typeof value === "number" ? value : fallback);
const textOr = (value: unknown, fallback: string): string => (typeof value === "string" ? value : fallback);

function asSourceInfo(value: unknown): SourceInfo {
  const source = isRecord(value) ? value : {};
  return {
    channels: listOr(source.channels).map((label) => textOr(label, "")),
    bits: numberOr(source.bits, 0),
    downmix: source.downmix === true,
  };
}

export function asPreparedReview(value: unknown): PreparedReview {
  const command = "me_prepare";
  if (!isRecord(value) || typeof value.id !== "number" || !isRecord(value.info)) {
    unexpectedAnswer(command, "not a prepared review");
  }
  const { info } = value;
  if (typeof info.frames !== "number") unexpectedAnswer(command, "no programme length");
  const sources = listOr(info.sources).map(asSourceInfo);
  if (sources.length !== 3) unexpectedAnswer(command, "not three sources");
  return {
    id: value.id,
    info: { frames: info.frames, needs_confirmation: info.needs_confirmation === true, sources },
  };
}

function asHit(value: unknown): Hit {
  const hit = isRecord(value) ? value : {};
  return {
    start_sample: numberOr(hit.start_sample, 0),
    end_sample: numberOr(hit.end_sample, 0),
    me_channel: textOr(hit.me_channel, ""),
    guide_channel: textOr(hit.guide_channel, ""),
    peak_similarity: numberOr(hit.peak_similarity, 0),
  };
}

export function asReviewScan(value: unknown): ReviewScan {
  if (!isRecord(value) || typeof value.sufficient_guide !== "boolean") unexpectedAnswer("me_scan", "not a scan");
  return { sufficient_guide: value.sufficient_guide, hits: listOr(value.hits).map(asHit) };
}

export function meBackendOver(bridge: Bridge): MeBackend {
  const call = commandCaller(bridge);
  return {
    prepare: async (paths) => asPreparedReview(await call("me_prepare", { paths: [...paths] })),
    scan: async (id, confirmed) => asReviewScan(await call("me_scan", { id, confirmed })),
    audio: async (id, role, start) => asBytes(await call("me_audio", { id, role, start }), "me_audio"),
  };
}
