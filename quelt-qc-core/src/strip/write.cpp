// The strip itself: a new ADM BWF master written beside the source without some object tracks
// (the channels taken out of every frame, `fmt `, `ds64`, `chna`, `axml` and `dbmd` rewritten to
// match), the removed tracks measured while they are copied past, the new file proved against the
// source, and published under the chosen name without ever replacing a file. The source is only
// ever opened for reading.
#include "strip/write.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths/paths.hpp"
#include "strip/bookkeeping.hpp"
#include "strip/edit.hpp"
#include "strip/gain.hpp"
#include "strip/peaks.hpp"
#include "strip/plan.hpp"
#include "strip/riff.hpp"
#include "strip/scratch.hpp"
#include "strip/strip.hpp"
#include "strip/verify.hpp"
#include "text/debug.hpp"
#include "text/utf8.hpp"

namespace quelt::strip {
namespace {

// remove_object_tracks drives the work: prepare validates the request and builds the replacement
// payloads, write_output streams the chunks through OutBuffer into a scratch file, check_removed
// judges the peaks gathered during that copy, and verify_output reads the result back before it is
// published. The identity that prepare records ahead of its own reads goes on to verification.
// Once the scratch file exists, a failure up to and including the publish goes through
// discard_scratch. strip_silent_objects only picks the tracks and then takes the same path.
constexpr std::size_t buffer_bytes = 1 << 20;
using detail::limit_dbfs;
using detail::sum_limit;
// As a level in dBFS, minus infinity means all zeros and plus infinity marks a sample that is not
// a number.
constexpr double infinity = std::numeric_limits<double>::infinity();

// The hook may be unset. The steps named here come in the order swept, scratch, data (once for
// each piece), flushed, synced, checked, verified, published.
void step(const StripEnvironment& env, std::string_view name) {
  if (env.step) env.step(name);
}

// Low byte first, and the wider helpers build on this one, so 0x01020304 is stored as 04 03 02 01.
// Nothing here checks bounds: callers test the payload's length before they patch it.
void put_u16(std::vector<std::byte>& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::byte>(value & 0xFF);
  bytes[at + 1] = static_cast<std::byte>(value >> 8);
}
void put_u32(std::vector<std::byte>& bytes, std::size_t at, std::uint32_t value) {
  put_u16(bytes, at, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}
void put_u64(std::vector<std::byte>& bytes, std::size_t at, std::uint64_t value) {
  put_u32(bytes, at, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  put_u32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

// A 1 MiB write buffer in front of the scratch file. Blocks of the new audio are built in place
// in the buffer. A failed write names the file ("write {path}: …"), so that a full disk says
// where it was met.
class OutBuffer {
 public:
  // The descriptor is borrowed: this class never closes it, so its owner must outlive the buffer.
  // There is no flush on destruction either, so bytes still buffered are lost unless flush is
  // called.
  OutBuffer(int fd, std::filesystem::path path)
      : fd_(fd), path_(std::move(path)), buffer_(buffer_bytes) {}

  // The buffer is drained only when more bytes arrive and it is already full. A 3 MiB write into
  // an empty buffer drains twice and leaves the last 1 MiB waiting for the next call or for flush.
  std::expected<void, Error> write(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      if (used_ == buffer_.size()) {
        if (auto drained = drain(); !drained) return drained;
      }
      const std::size_t take = std::min(bytes.size(), buffer_.size() - used_);
      std::ranges::copy(bytes.first(take), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
      used_ += take;
      bytes = bytes.subspan(take);
    }
    return {};
  }
  std::expected<void, Error> write(std::string_view text) { return write(as_bytes(text)); }
  std::expected<void, Error> write_u32(std::uint32_t value) {
    std::vector<std::byte> bytes(4);
    put_u32(bytes, 0, value);
    return write(bytes);
  }

  // Room for `count` bytes (at most the buffer's size) at the end of what is buffered; `commit`
  // keeps what was written there.
  std::expected<std::span<std::byte>, Error> reserve(std::size_t count) {
    // A drain empties the whole buffer, which is why a count up to its full size then fits; a
    // larger one would run past its end. The span is good only until the next write, reserve or
    // flush, and bytes not committed are overwritten.
    if (buffer_.size() - used_ < count) {
      if (auto drained = drain(); !drained) return std::unexpected(drained.error());
    }
    return std::span(buffer_).subspan(used_, count);
  }
  void commit(std::size_t count) { used_ += count; }

  // Everything buffered goes to the file.
  std::expected<void, Error> flush() { return drain(); }

 private:
  std::expected<void, Error> drain() {
    if (auto written = fs::write_all(fd_, std::span(buffer_).first(used_)); !written) {
      return std::unexpected(
          written.error().with_context(fmt::format("write {}", paths::display(path_))));
    }
    // Reset only after the whole write succeeded, so the count still covers the buffered bytes
    // when an error is returned.
    used_ = 0;
    return {};
  }

  int fd_;
  std::filesystem::path path_;
  std::vector<std::byte> buffer_;
  std::size_t used_ = 0;
};

// The payload of the first chunk with exactly this id, or none.
const wav::ChunkRef* find_chunk(const wav::WavInfo& info, std::string_view id) {
  const auto found =
      std::ranges::find_if(info.chunks, [&](const wav::ChunkRef& c) { return c.id == id; });
  // The pointer leads into info.chunks and holds only while that vector is unchanged.
  return found == info.chunks.end() ? nullptr : &*found;
}

// An id is written back as it stands, so it must fill the four bytes of the chunk header exactly;
// another length would shift everything after it.
bool is_plain_ascii_id(std::string_view id) {
  return id.size() == 4 &&
         std::ranges::all_of(id, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Everything the writing pass needs, prepared from the validated source.
struct Prepared {
  std::filesystem::path source{};
  wav::WavInfo info{};  // RIFF-bounded
  std::uint64_t bytes_after_riff = 0;
  probe::QcProbe probe{};
  TrackLists lists{};
  ChnaRewrite chna{};
  std::vector<std::byte> new_chna{};
  std::string new_axml{};
  // Set whenever the source has a `dbmd` chunk, whether or not its channel data had to change.
  // Whether it is set also tells verification if the source had one.
  std::optional<std::vector<std::byte>> new_dbmd{};
  // Kept after the new `axml` is built because verification needs the number of removed objects
  // and the report needs their names.
  AxmlEditPlan edit{};
  bool dbmd_rewritten = false;
  // Taken from the source's metadata and used only after the copy, when the peaks of the removed
  // tracks are known.
  GainModel gains{};
};

// What the writing pass learns and later steps need: the chunk ids go to the report, the peaks to
// check_removed.
struct Written {
  std::vector<std::string> copied{};
  std::vector<std::string> dropped{};
  std::vector<double> removed_peaks{};  // linear, per removed track in ascending order
};

// `fmt ` for the kept channels: channel count, block align and (from the new block align) byte
// rate; a WAVE_FORMAT_EXTENSIBLE channel mask that no longer names the kept channels goes to 0.
std::expected<std::vector<std::byte>, Error> new_fmt(const Prepared& p,
                                                     const wav::ChunkRef& chunk) {
  auto payload = read_range(p.source, chunk.offset, chunk.size);
  if (!payload) return std::unexpected(payload.error());
  // The fields patched below end at byte 14, inside the 16 bytes that each `fmt ` payload starts
  // with; this test keeps those writes in range.
  if (payload->size() < 16) return std::unexpected(Error("fmt chunk too short"));
  const auto kept = static_cast<std::uint16_t>(p.lists.kept.size());
  // With 12 channels kept at 24 bits the block align is 12 * 3 = 36, and at 48000 Hz the byte rate
  // is 36 * 48000 = 1728000. The sample rate itself is read and left alone.
  const auto align = static_cast<std::uint16_t>(kept * (p.info.bits_per_sample / 8));
  const std::uint32_t rate = fs::load_u32_le(payload->data() + 4);
  put_u16(*payload, 2, kept);
  put_u32(*payload, 8, static_cast<std::uint32_t>(align) * rate);
  put_u16(*payload, 12, align);
  // 0xFFFE is the tag of the extensible format, and the mask lies in bytes 20 to 23, so a shorter
  // payload has none to adjust.
  if (payload->size() >= 24 && fs::load_u16_le(payload->data()) == 0xFFFE) {
    const std::uint32_t mask = fs::load_u32_le(payload->data() + 20);
    // Mask bits go to the first channels in order. A mask of 0x3F names channels 0 to 5: removing
    // channel 8 leaves it true, while removing channel 2 would move channel 3 onto the wrong
    // speaker, so the mask is cleared.
    const auto named = static_cast<std::size_t>(std::popcount(mask));
    const bool shifted = std::ranges::any_of(p.lists.removed_indices,
                                             [&](std::size_t index) { return index < named; });
    if (named > kept || shifted) put_u32(*payload, 20, 0);
  }
  return payload;
}

std::expected<std::vector<std::byte>, Error> new_ds64(const Prepared& p, const wav::ChunkRef& chunk,
                                                      std::uint64_t riff_size,
                                                      std::uint64_t frames) {
  auto payload = read_range(p.source, chunk.offset, chunk.size);
  if (!payload) return std::unexpected(payload.error());
  // The three 64-bit fields patched here fill the first 24 bytes: RIFF size, data size, frame
  // count. Bytes after them stay as they were read.
  if (payload->size() < 24) return std::unexpected(Error("ds64 chunk too short"));
  put_u64(*payload, 0, riff_size);
  // The 64-bit frame count leads the product, so a data size beyond 4 GiB does not wrap.
  put_u64(*payload, 8, frames * p.lists.kept.size() * (p.info.bits_per_sample / 8));
  put_u64(*payload, 16, frames);
  return payload;
}

// A chunk copied from the source in pieces of the buffer's size.
std::expected<void, Error> copy_chunk(const fs::File& source, const wav::ChunkRef& chunk,
                                      OutBuffer& out, std::vector<std::byte>& piece) {
  // The piece must not be empty, or take would be 0 and the loop would never end. A chunk of size
  // 0 writes nothing and succeeds.
  for (std::uint64_t done = 0; done < chunk.size;) {
    const auto take =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), chunk.size - done));
    auto read = source.read_exact_at(chunk.offset + done, std::span(piece).first(take));
    if (!read) {
      // An early end of the file gets a message that names the chunk; other read errors pass
      // through unchanged.
      if (read.error().kind() == ErrorKind::unexpected_eof) {
        return std::unexpected(
            Error(fmt::format("chunk {} truncated in the source", text::debug_quote(chunk.id))));
      }
      return read;
    }
    if (auto put = out.write(std::span(piece).first(take)); !put) return put;
    done += take;
  }
  return {};
}

// The audio: every frame without the removed channels, the removed ones measured on the way.
std::expected<void, Error> copy_data(const Prepared& p, const fs::File& source,
                                     std::uint64_t frames, OutBuffer& out,
                                     const StripEnvironment& env, std::vector<double>& peaks) {
  const std::size_t bytes = p.info.bits_per_sample / 8;
  const std::size_t frame_bytes = std::size_t{p.info.channels} * bytes;
  const std::size_t new_frame_bytes = p.lists.kept.size() * bytes;
  // Neighbouring kept channels are copied together. If channels 0, 1, 2, 4 and 5 stay, the runs
  // are three channels from 0 to 0 and two from 4 to 3; at 3 bytes a sample the second moves 6
  // bytes from offset 12 to offset 9 of each frame.
  const std::vector<ChannelRun> runs = channel_runs(p.lists.kept_indices);
  auto scanner = detail::PeakScanner::create(p.info, p.lists.removed);
  if (!scanner) return std::unexpected(scanner.error());

  // Pieces of about the buffer's size stay in the processor's cache while they are taken apart.
  const std::size_t piece_frames =
      std::clamp<std::size_t>(buffer_bytes / frame_bytes, 1, wav::block_frames);
  // The additional bytes lie behind the last frame and are never filled from the file; only count
  // * frame_bytes are read into the piece.
  std::vector<std::byte> piece(piece_frames * frame_bytes + detail::PeakScanner::overread);
  for (std::uint64_t frame = 0; frame < frames;) {
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(piece_frames, frames - frame));
    auto read = source.read_exact_at(p.info.data_offset + frame * frame_bytes,
                                     std::span(piece).first(count * frame_bytes));
    if (!read) return read;
    // The scan uses the very bytes the copy below leaves out, so the peaks describe this pass over
    // the source and not an earlier reading of it.
    scanner->scan(piece.data(), count);
    // A piece of the new audio never exceeds the buffer: it has fewer channels than the source's.
    auto room = out.reserve(count * new_frame_bytes);
    if (!room) return std::unexpected(room.error());
    const std::byte* from = piece.data();
    std::byte* to = room->data();
    for (std::size_t f = 0; f < count; ++f, from += frame_bytes, to += new_frame_bytes) {
      for (const ChannelRun& run : runs) {
        std::memcpy(to + run.destination * bytes, from + run.source * bytes, run.count * bytes);
      }
    }
    // Committed only once all count frames are in place, so the buffer never holds a half-built
    // piece as output.
    out.commit(count * new_frame_bytes);
    frame += count;
    step(env, "data");
  }
  // Handed over only after the last frame. Entry i belongs to the i-th removed track, which is how
  // check_removed reads it.
  peaks = scanner->peaks();
  return {};
}

// The writing pass: header, every chunk in source order, flush and a full file sync.
std::expected<Written, Error> write_output(const Prepared& p, fs::AtomicFile& scratch,
                                           const StripEnvironment& env) {
  const std::size_t bytes = p.info.bits_per_sample / 8;
  const std::uint64_t frame_bytes = std::uint64_t{p.info.channels} * bytes;
  // The zero test must come first, since it guards the remainder. A partial last frame is refused
  // because the copy and the new sizes count whole frames.
  if (frame_bytes == 0 || p.info.data_size % frame_bytes != 0) {
    return std::unexpected(Error("data chunk is not a whole number of frames"));
  }
  const std::uint64_t frames = p.info.data_size / frame_bytes;
  // Called only for its verdict: a sample format that cannot be read is refused before a byte is
  // written.
  if (auto reader = sample_reader(p.info.format_code, p.info.bits_per_sample); !reader) {
    return std::unexpected(reader.error());
  }

  Written written;
  ChunkSelection selection = select_chunks(p.info.chunks);
  written.dropped = std::move(selection.dropped);
  std::vector<PlannedChunk> planned;
  // The output is written front to back and never patched, so each size must be known before the
  // header goes out. Entry i of planned describes entry i of selection.kept, and the loop below
  // depends on that pairing.
  for (const wav::ChunkRef& chunk : selection.kept) {
    std::uint64_t size = chunk.size;
    if (chunk.id == "data") size = frames * p.lists.kept.size() * bytes;
    if (chunk.id == "chna") size = p.new_chna.size();
    if (chunk.id == "axml") size = p.new_axml.size();
    if (chunk.id == "dbmd" && p.new_dbmd) size = p.new_dbmd->size();
    planned.push_back(PlannedChunk{.id = chunk.id, .size = size});
  }
  const bool rf64 = p.info.is_rf64;
  // BW64 is the RF64 layout under its own magic: a BW64 master stays BW64.
  const std::string_view magic = p.info.form == riff::Form::bw64 ? "BW64" : rf64 ? "RF64" : "RIFF";
  auto riff_size = output_riff_size(planned, rf64);
  if (!riff_size) return std::unexpected(riff_size.error());

  auto source = fs::File::open_read(p.source);
  if (!source) return std::unexpected(source.error());
  OutBuffer out(scratch.fd(), scratch.temp_path());
  std::vector<std::byte> piece(buffer_bytes);
  if (auto r = out.write(magic); !r) return std::unexpected(r.error());
  // In the RF64 layout the 32-bit field holds only the marker 0xFFFFFFFF, and the true size goes
  // into `ds64`.
  if (auto r = out.write_u32(rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(*riff_size)); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = out.write("WAVE"); !r) return std::unexpected(r.error());

  for (std::size_t i = 0; i < selection.kept.size(); ++i) {
    const wav::ChunkRef& chunk = selection.kept[i];
    const std::uint64_t size = planned[i].size;
    // In the RF64 layout `data` carries the marker whatever its size, as its length stands in
    // `ds64`. Other chunks carry it only when their size does not fit in 32 bits.
    const bool wide = rf64 && (chunk.id == "data" || size > 0xFFFFFFFF);
    if (auto r = out.write(chunk.id); !r) return std::unexpected(r.error());
    if (auto r = out.write_u32(wide ? 0xFFFFFFFF : static_cast<std::uint32_t>(size)); !r) {
      return std::unexpected(r.error());
    }
    // The chunk header with its size is already out, so whichever branch runs must write exactly
    // that many bytes; one more or fewer would misplace every later chunk.
    std::expected<void, Error> content;
    if (chunk.id == "fmt ") {
      auto payload = new_fmt(p, chunk);
      content = payload ? out.write(*payload) : std::unexpected(payload.error());
    } else if (chunk.id == "ds64") {
      auto payload = new_ds64(p, chunk, *riff_size, frames);
      content = payload ? out.write(*payload) : std::unexpected(payload.error());
    } else if (chunk.id == "data") {
      content = copy_data(p, *source, frames, out, env, written.removed_peaks);
    } else if (chunk.id == "chna") {
      content = out.write(p.new_chna);
    } else if (chunk.id == "axml") {
      content = out.write(p.new_axml);
    } else if (chunk.id == "dbmd" && p.new_dbmd) {
      content = out.write(*p.new_dbmd);
    } else {
      content = copy_chunk(*source, chunk, out, piece);
      written.copied.push_back(chunk.id);
    }
    if (!content) return std::unexpected(content.error());
    // The pad byte is not counted in the chunk's own size: a payload of 5 bytes is announced as 5
    // and takes up 6.
    if (size % 2 == 1) {  // an odd-sized payload is followed by one pad byte
      const std::byte pad[1] = {std::byte{0}};
      if (auto r = out.write(pad); !r) return std::unexpected(r.error());
    }
  }
  // Must come before the sync, which can cover only what has been written to the descriptor.
  if (auto r = out.flush(); !r) return std::unexpected(r.error());
  step(env, "flushed");
  // A crash after the publish must find the bytes on storage, not a master of zeros.
  if (auto synced = scratch.sync(); !synced) {
    return std::unexpected(synced.error().with_context(
        fmt::format("write {} to storage", paths::display(scratch.temp_path()))));
  }
  step(env, "synced");
  return written;
}

// The removed tracks as they were copied past: each must be silent with its worst-case ADM gain,
// and all of them together too. Gives each one's worst-case level.
std::expected<std::vector<double>, Error> check_removed(const Prepared& p,
                                                        std::span<const double> peaks) {
  std::vector<double> worst_levels;
  for (std::size_t i = 0; i < p.lists.removed.size(); ++i) {
    const std::uint32_t t = p.lists.removed[i];
    const double peak = peak_dbfs(peaks[i]);
    const auto listed = p.gains.gains.find(t);
    const double gain = listed != p.gains.gains.end() ? listed->second : infinity;
    // Levels in dB add where gains multiply: a peak of -100 dBFS with a gain of 2 gives about -94
    // dBFS. A gain of 0 makes the track silent whatever its peak, apart from the case below.
    double worst = gain > 0 ? peak + 20.0 * std::log10(gain) : -infinity;
    // A sample that is not a number stays one whatever gain a renderer applies.
    if (peak == infinity) worst = infinity;
    // For such a track a single gain does not bound the level, so only all zeros will do, however
    // quiet it is. This comes ahead of the level test so that the message gives the real reason.
    if (peak != -infinity && p.gains.complex.contains(t)) {
      return std::unexpected(Error(fmt::format(
          "track {} is not all zeros ({:.1f} dBFS) and its ADM metadata goes beyond a plain "
          "object gain; refusing to remove it",
          t, peak)));
    }
    // A track exactly at the limit still passes.
    if (worst > limit_dbfs) {
      return std::unexpected(Error(fmt::format(
          "track {} is not silent: it peaks at {:.1f} dBFS ({:.1f} dBFS with its ADM gain); "
          "refusing to remove it",
          t, peak, worst)));
    }
    worst_levels.push_back(worst);
  }
  double sum = 0.0;
  for (const double w : worst_levels) {
    // Amplitudes are added, not decibels, as if all peaks met in phase. Two tracks at -120 dBFS
    // are 0.000001 each and together 0.000002, or about -114 dBFS, so tracks that pass one by one
    // can still fail together.
    if (w != -infinity) sum += std::pow(10.0, w / 20.0);
  }
  // Finiteness is tested separately because a sum that is not a number compares false with the
  // limit and would otherwise slip through.
  if (!std::isfinite(sum) || sum > sum_limit) {
    return std::unexpected(Error(fmt::format(
        "the removed tracks together could peak at {:.1f} dBFS (in phase, with ADM gain); "
        "refusing to remove them",
        20.0 * std::log10(sum))));
  }
  return worst_levels;
}

// The same file, however each path names it.
bool names_source(const std::filesystem::path& source, const std::filesystem::path& output) {
  const auto name = paths::file_name(output);
  if (!name) return false;
  std::filesystem::path folder = paths::parent(output).value_or(".");
  // A bare file name has an empty parent, which canonical cannot resolve; the current folder is
  // meant.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  const auto resolved_source = std::filesystem::canonical(source, ec);
  if (ec) return false;
  // Only the folder is resolved, since canonical needs an existing path and the output should not
  // exist yet. If either path cannot be resolved the answer is false, and later steps report the
  // trouble themselves.
  const auto resolved_folder = std::filesystem::canonical(folder, ec);
  if (ec) return false;
  return resolved_folder / *name == resolved_source;
}

// The preconditions, in order, and everything prepared for the writing pass.
std::expected<Prepared, Error> prepare(const std::filesystem::path& source,
                                       const std::filesystem::path& output,
                                       std::span<const std::uint32_t> tracks,
                                       SourceIdentity& identity) {
  // A path given with a NUL byte would name another file to the system calls.
  for (const auto* path : {&source, &output}) {
    if (path->native().find('\0') != std::string::npos) {
      return std::unexpected(Error(
          fmt::format("path {} contains a NUL byte", text::debug_quote(paths::display(*path)))));
    }
  }
  // Checked here, before the scratch registry could record a path that names no file.
  std::error_code absolute_error;
  // The absolute form is tested because the current folder may hold invalid bytes even when the
  // given name does not. If it cannot be formed, the path is tested as given.
  const std::filesystem::path absolute = std::filesystem::absolute(output, absolute_error);
  if (!text::validate_utf8((absolute_error ? output : absolute).native())) {
    return std::unexpected(Error(
        fmt::format("the output path {} is not valid UTF-8; choose a folder and file name that are",
                    text::debug_quote(paths::display(output)))));
  }
  struct stat st {};
  // lstat does not follow links, so even a symbolic link that points nowhere counts as an existing
  // output.
  if (::lstat(output.c_str(), &st) == 0) {
    return std::unexpected(Error(
        fmt::format("output already exists: {} (refusing to overwrite)", paths::display(output))));
  }
  if (names_source(source, output)) {
    return std::unexpected(Error("output must not be the source master"));
  }
  // Recorded before the reads below, so that a change to the source during any of them or during
  // the copy differs from what verification finds later.
  auto recorded = source_identity(source);
  if (!recorded) return std::unexpected(recorded.error());
  identity = *recorded;

  Prepared p{.source = source};
  auto bounded = riff_bounded_info(source);
  if (!bounded) return std::unexpected(bounded.error());
  p.info = std::move(bounded->info);
  p.bytes_after_riff = bounded->bytes_after_riff;
  auto probe = probe::probe_wav(source);
  if (!probe) return std::unexpected(probe.error());
  p.probe = std::move(*probe);
  if (!p.probe.has_chna || !p.probe.has_axml) {
    return std::unexpected(Error("not an ADM BWF (chna + axml required)"));
  }
  // Offsets are computed with bits / 8 throughout. A width of 20 bits would be cut down to 2 bytes
  // and every sample after the first would be read from the wrong place.
  if (p.info.bits_per_sample == 0 || p.info.bits_per_sample % 8 != 0) {
    return std::unexpected(
        Error(fmt::format("unsupported sample size: {} bits", p.info.bits_per_sample)));
  }
  p.lists = track_lists(tracks, p.info.channels);
  if (p.lists.removed.empty()) return std::unexpected(Error("no tracks to remove"));
  for (const std::uint32_t t : p.lists.removed) {
    if (std::ranges::none_of(p.probe.objects,
                             [&](const probe::ObjectInfo& o) { return o.track_index == t; })) {
      return std::unexpected(Error(fmt::format(
          "track {} is not an object track; only objects are removed (bed channels stay)", t)));
    }
  }
  for (const wav::ChunkRef& chunk : p.info.chunks) {
    if (!is_plain_ascii_id(chunk.id)) {
      return std::unexpected(Error(fmt::format(
          "chunk id {} is not plain ASCII; refusing to rewrite", text::debug_quote(chunk.id))));
    }
  }
  // The writer chooses replacement payloads by id, so two `chna` chunks would both receive the
  // same new content, while find_chunk would have read only the first.
  for (const std::string_view id : {"fmt ", "data", "chna", "axml", "dbmd", "ds64"}) {
    if (std::ranges::count_if(p.info.chunks, [&](const wav::ChunkRef& c) { return c.id == id; }) >
        1) {
      return std::unexpected(
          Error(fmt::format("more than one {} chunk; refusing to rewrite", text::debug_quote(id))));
    }
  }
  const auto payload = [&](std::string_view id) -> std::expected<std::vector<std::byte>, Error> {
    const wav::ChunkRef* chunk = find_chunk(p.info, id);
    if (chunk == nullptr) return std::unexpected(Error(fmt::format("missing {}", id)));
    return read_range(source, chunk->offset, chunk->size);
  };
  auto chna_bytes = payload("chna");
  if (!chna_bytes) return std::unexpected(chna_bytes.error());
  auto axml_bytes = payload("axml");
  if (!axml_bytes) return std::unexpected(axml_bytes.error());
  std::optional<std::vector<std::byte>> dbmd_bytes;
  // A missing `dbmd` is no error, but one that is present and cannot be read is.
  if (find_chunk(p.info, "dbmd") != nullptr) {
    auto read = payload("dbmd");
    if (!read) return std::unexpected(read.error());
    dbmd_bytes = std::move(*read);
  }
  auto chna = parse_chna(*chna_bytes, p.info.channels);
  if (!chna) return std::unexpected(chna.error());
  if (p.lists.kept.empty()) return std::unexpected(Error("refusing to remove every channel"));

  // The three rewritten chunks.
  p.chna = rewrite_chna(*chna, p.lists);
  p.new_chna = write_chna(p.chna.entries);
  const std::string axml(reinterpret_cast<const char*>(axml_bytes->data()), axml_bytes->size());
  auto edit = plan_axml(axml, p.chna.removed_uids, p.chna.source_uids, p.chna.kept_format_refs,
                        p.chna.renames);
  if (!edit) return std::unexpected(edit.error());
  p.edit = std::move(*edit);
  // The edits must be applied to the same text they were planned on.
  p.new_axml = AxmlEdit::apply(p.edit.edits, axml);
  if (dbmd_bytes) {
    auto rewritten = rewrite_dbmd(*dbmd_bytes, p.info.channels, p.lists.kept_indices);
    if (!rewritten) return std::unexpected(rewritten.error());
    p.dbmd_rewritten = rewritten->segment10_rewritten;
    p.new_dbmd = std::move(rewritten->payload);
  }
  // Read from the source, because the new `axml` is written without the removed objects whose
  // gains matter here.
  auto gains = track_gain_model(source, p.info);
  if (!gains) return std::unexpected(gains.error());
  p.gains = std::move(*gains);
  return p;
}

std::expected<std::uint64_t, Error> size_now(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(Error::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// Writes, checks and verifies into the scratch file; on success it holds the proved master.
std::expected<StripReport, Error> write_and_verify(const Prepared& p, ScratchFile& scratch,
                                                   const SourceIdentity& identity,
                                                   const StripEnvironment& env) {
  auto written = write_output(p, scratch.file, env);
  if (!written) return std::unexpected(written.error());
  // The peaks are complete only when the whole `data` chunk has been copied, so a track that is
  // too loud is refused after the writing. The caller then discards the scratch file.
  auto worst = check_removed(p, written->removed_peaks);
  if (!worst) return std::unexpected(worst.error());
  step(env, "checked");
  auto verified = verify_output(VerifyInputs{
      .source = p.source,
      .source_info = p.info,
      .kept_indices = p.lists.kept_indices,
      .source_probe = p.probe,
      .identity = identity,
      .scratch = scratch.path,
      .removed_audio_objects = p.edit.removed_object_ids.size(),
      .source_has_dbmd = p.new_dbmd.has_value(),
  });
  if (!verified) return std::unexpected(verified.error());
  step(env, "verified");
  StripReport report{
      .removed_tracks = p.lists.removed,
      .removed_objects = p.edit.removed_object_names,
      .channels_before = p.info.channels,
      .channels_after = static_cast<std::uint16_t>(p.lists.kept.size()),
      .objects_before = p.probe.objects.size(),
      .uids_renumbered = p.chna.uids_renumbered,
      .dbmd_rewritten = p.dbmd_rewritten,
      .copied_chunks = std::move(written->copied),
      .dropped_chunks = std::move(written->dropped),
      .removed_peaks_dbfs = std::move(*worst),
      .verified_render_plan = verified->render_plan,
      .verified_binaural = verified->binaural,
  };
  // Counted rather than subtracted, so the number holds even if several objects share one track.
  // The binary search needs the removed tracks in ascending order.
  report.objects_after = static_cast<std::uint64_t>(
      std::ranges::count_if(p.probe.objects, [&](const probe::ObjectInfo& o) {
        return !std::ranges::binary_search(p.lists.removed, o.track_index);
      }));
  return report;
}

}  // namespace

// stat follows symbolic links, so this identifies the file a link leads to. A file swapped in
// under the same name shows by its inode, an edit in place by its size or modification time.
std::expected<SourceIdentity, Error> source_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(
        Error::from_errno(errno).with_context(fmt::format("stat {}", paths::display(path))));
  }
  return SourceIdentity{.ino = st.st_ino,
                        .size = static_cast<std::uint64_t>(st.st_size),
                        .mtime_sec = st.st_mtim.tv_sec,
                        .mtime_nsec = st.st_mtim.tv_nsec};
}

std::expected<StripReport, Error> remove_object_tracks(const std::filesystem::path& source,
                                                       const std::filesystem::path& output,
                                                       std::span<const std::uint32_t> tracks,
                                                       const StripEnvironment& env) {
  SourceIdentity identity;
  // The sweep and the scratch file come only after prepare has accepted the request, so a refused
  // one creates nothing beside the output.
  auto prepared = prepare(source, output, tracks, identity);
  if (!prepared) return std::unexpected(prepared.error());

  std::filesystem::path folder = paths::parent(output).value_or(".");
  if (folder.empty()) folder = ".";
  remove_stale_scratch(env, source);
  step(env, "swept");
  // Tested before the scratch file is created, so a folder that fails here costs no copying.
  if (auto ready = preflight_publish(folder, env); !ready) return std::unexpected(ready.error());
  auto scratch = create_scratch(output, env);
  if (!scratch) return std::unexpected(scratch.error());
  step(env, "scratch");

  auto report = write_and_verify(*prepared, *scratch, identity, env);
  // The cause is passed in, and the error that discard_scratch gives back is the one the caller
  // sees.
  if (!report) return std::unexpected(discard_scratch(scratch->path, report.error()));
  if (auto published = publish_scratch(*scratch, env); !published) {
    return std::unexpected(discard_scratch(scratch->path, published.error()));
  }
  step(env, "published");
  // The record goes now, so that a run stopped after the publish finds nothing left to sweep.
  if (scratch->record) scratch->record->release();

  // The new master already has its final name here, so an error from either size leaves it in
  // place.
  auto before = size_now(source);
  if (!before) return std::unexpected(before.error());
  auto after = size_now(output);
  if (!after) return std::unexpected(after.error());
  report->input = paths::display(source);
  report->output = paths::display(output);
  report->bytes_before = *before;
  report->bytes_after = *after;
  // The writer copies only chunks inside the RIFF bounds. Bytes behind them are left out and
  // listed with the dropped chunks, so the loss shows in the report.
  if (prepared->bytes_after_riff > 0) {
    report->dropped_chunks.push_back(
        fmt::format("{} bytes after the RIFF end", prepared->bytes_after_riff));
  }
  return report;
}

std::expected<StripReport, Error> strip_silent_objects(const std::filesystem::path& source,
                                                       const std::filesystem::path& output,
                                                       const StripEnvironment& env) {
  auto plan = plan_silent_removal(source);
  if (!plan) return std::unexpected(plan.error());
  // With nothing to remove, the answer is an error that gives the reason for each flagged track,
  // joined as "track 11: …; track 12: …", and no output is started.
  if (plan->removable.empty()) {
    std::string list;
    for (const KeptTrack& kept : plan->kept) {
      if (!list.empty()) list += "; ";
      list += fmt::format("track {}: {}", kept.track, kept.reason);
    }
    return std::unexpected(nothing_to_remove(fmt::format(
        "none of the {} flagged objects can be removed safely ({})", plan->kept.size(), list)));
  }
  // The plan is not the last word: the same preconditions apply as for tracks chosen by hand, and
  // the removed tracks are measured again while they are copied.
  auto report = remove_object_tracks(source, output, plan->removable, env);
  if (!report) return std::unexpected(report.error());
  for (const KeptTrack& kept : plan->kept)
    report->kept_quiet_tracks.push_back(kept.track);
  report->kept = plan->kept;
  return report;
}

std::expected<StripReport, Error> strip_silent_objects(const std::filesystem::path& source,
                                                       const std::filesystem::path& output) {
  return strip_silent_objects(source, output, default_environment());
}

}  // namespace quelt::strip
