// WAVE files as RIFF, RF64 (EBU Tech 3306), BW64 (ITU-R BS.2088) or Sony Wave64, with EBU Tech 3285
// for bext: the header and chunk list read without touching the audio, and the PCM samples
// decoded to 32-bit floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "fs/fs.hpp"
#include "pool/pool.hpp"
#include "riff/riff.hpp"
#include "wav/buffered_file.hpp"

namespace quelt::wav {

// One chunk found by the walk.
struct ChunkRef {
  // The four id bytes as UTF-8, invalid bytes as U+FFFD, not trimmed; a Wave64 GUID that carries
  // no FourCC in its registry form ("{7473696C-912F-11CF-A5D6-28DB04C10000}").
  std::string id{};
  std::uint64_t offset = 0;  // file position of the payload (header position + 8, Wave64 + 24)
  // Declared payload size; an RF64 data chunk's size comes from ds64, a Wave64 chunk's is its
  // declared size less its 24-byte header.
  std::uint64_t size = 0;

  bool operator==(const ChunkRef&) const = default;
};

// The parsed header of one WAVE file. It refers to the file by position only.
struct WavInfo {
  std::vector<ChunkRef> chunks{};  // every chunk whose header was read, in file order
  std::uint64_t data_offset = 0;   // payload position of the last data chunk
  std::uint64_t data_size = 0;     // as declared (RF64: from ds64); may run past the file's end
  std::uint32_t sample_rate = 0;
  // The fmt format tag; for WAVE_FORMAT_EXTENSIBLE the first 16 bits of the SubFormat GUID when
  // the chunk holds it (1 integer PCM, 3 IEEE float), else 0xFFFE.
  std::uint16_t format_code = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;   // container bits
  bool is_rf64 = false;                // RF64 or BW64
  riff::Form form = riff::Form::riff;  // never `other`
  std::uint32_t byte_rate = 0;
  std::uint32_t channel_mask = 0;  // 0 unless a complete extension gives it
  std::uint16_t block_align = 0;
  std::uint16_t valid_bits = 0;  // 0 unless a complete extension gives it
  bool is_extensible = false;    // the fmt format tag is 0xFFFE
  bool subformat_pcm = false;    // complete extension whose SubFormat is the integer-PCM GUID

  // True when some chunk's id equals `id`, both with trailing white space removed; exact and
  // case-sensitive otherwise ("fmt" finds "fmt ").
  bool has_chunk(std::string_view id) const;

  bool operator==(const WavInfo&) const = default;
};

// What a user is told to do with a Wave64 master where only the RIFF layout will do: the strip
// rewrites RIFF, RF64 and BW64 files only, and a delivery carries the master under a .wav name.
inline constexpr std::string_view wave64_remedy = "save the master as WAV/BWF first";

// Opens the path read-only, reads its header and closes it again.
std::expected<WavInfo, Error> open(const std::filesystem::path& path);
// Reads the header of a file the caller keeps open, by position: its own position is left alone.
std::expected<WavInfo, Error> open_file(fs::File& file);

// Whether the header's frames can be taken as it states them, before anything is made per
// channel: for integer and float PCM the block align must be channels × bytes per sample
// ("fmt block align 4 is not 65535 channels × 2 bytes per sample (131070)"), and no file may
// have more channels than the ADM render plan takes, `adm::max_source_channels` ("WAVE channel
// count 65535 exceeds the supported maximum of 1024"). Other formats state a block align of
// their own and are not held to the first rule.
std::expected<void, Error> check_frame_layout(const WavInfo& info);

// `check_frame_layout`, then whether the file holds at least one whole frame of the data chunk
// (a sample of every channel; a sample takes at least one byte), so that a header claiming many
// channels over a few bytes of audio gets nothing made for them ("the file holds 6 bytes of
// audio data, not one whole frame of 1024 channels × 2 bytes (2048)"). Reads the file's size.
std::expected<void, Error> check_measurable(const std::filesystem::path& path, const WavInfo& info);

// The BWF time reference (samples since midnight) of the first bext chunk of at least 346
// bytes, or nothing when there is none. Moves the file's position.
std::expected<std::optional<std::uint64_t>, Error> bwf_time_reference(fs::File& file,
                                                                      const WavInfo& info);

// Frames per block of `stream_f32`.
inline constexpr std::uint64_t block_frames = 65536;

// Reads whole interleaved frames from any frame position and decodes them to floats in file
// channel order, integer full scale mapping to ±1 (16, 24 and 32-bit integer, 32 and 64-bit
// float PCM). Owns its file. One thread at a time.
class FrameReader {
 public:
  // Fails with "unsupported bits_per_sample = 0" below 8 bits and "zero channels" without
  // channels; otherwise positions the file at the data.
  static std::expected<FrameReader, Error> create(fs::File file, WavInfo info);

  // Decodes the frames from `first_frame` on into the front of `out`: as many whole frames as
  // `out` holds and the data chunk has left. Empty when none is left (no file access then).
  // Seeks only when `first_frame` does not follow the previous successful read.
  std::expected<std::span<float>, Error> read(std::uint64_t first_frame, std::span<float> out);
  // The same frames, read and decoded piece by piece by every thread of `team`, each piece from
  // its own offset; the next read seeks. The same samples, and the same error, as `read`.
  std::expected<std::span<float>, Error> read_spread(std::uint64_t first_frame,
                                                     std::span<float> out, pool::Team& team);
  // The same frames as they stand in the file, undecoded: as many whole frames as `out` holds and
  // the data chunk has left, in any sample format. Seeks as `read` does.
  std::expected<std::span<std::byte>, Error> read_bytes(std::uint64_t first_frame,
                                                        std::span<std::byte> out);
  // Bytes of one interleaved frame.
  std::uint64_t frame_bytes() const { return frame_bytes_; }

  const WavInfo& info() const { return info_; }
  // Whole frames in the data chunk as declared.
  std::uint64_t frame_count() const { return info_.data_size / frame_bytes_; }
  // How many times the file position was moved (the seek to the data at creation included).
  std::uint64_t seek_count() const { return file_.seek_count(); }

 private:
  FrameReader(BufferedFile file, WavInfo info, std::uint64_t frame_bytes)
      : info_(std::move(info)), file_(std::move(file)), frame_bytes_(frame_bytes) {}

  // "failed to fill whole buffer" unless the file holds `count` frames from `first_frame` on:
  // a header that claims more than the file has must not decide how much is allocated.
  std::expected<void, Error> check_frames_present(std::uint64_t first_frame,
                                                  std::uint64_t count) const;
  // How many frames a read from `first_frame` into room for `room` frames takes, with the file
  // positioned at the first of them and the file known to hold them all.
  std::expected<std::uint64_t, Error> prepare_read(std::uint64_t first_frame, std::uint64_t room);

  friend std::expected<void, Error> stream_f32_into(
      const std::filesystem::path& path, const WavInfo& info, pool::Team& team,
      const std::function<std::span<float>(std::size_t samples)>& buffer_for,
      const std::function<void(std::span<const float>)>& operation);

  WavInfo info_;
  BufferedFile file_;
  bool contiguous_ = true;  // the file position is right after the last successful read
  std::uint64_t next_frame_ = 0;
  std::vector<std::byte> scratch_;
  std::uint64_t frame_bytes_ = 0;
};
static_assert(std::is_nothrow_move_constructible_v<FrameReader>);

// PCM bytes that every `FrameReader` of the process has read from its file so far: a measure of
// how often an analysis reads its data.
std::uint64_t pcm_bytes_read();

// Reads the whole data chunk in blocks of `block_frames` frames (the last holds the rest) and
// calls `operation` with each block's interleaved samples, on the calling thread. When the
// file ends early the complete blocks are delivered and the stream ends with
// "failed to fill whole buffer".
std::expected<void, Error> stream_f32(const std::filesystem::path& path, const WavInfo& info,
                                      const std::function<void(std::span<const float>)>& operation);
// The same, each block decoded into the front of the buffer `buffer_for` gives for it: room for
// `samples` samples (a whole block), asked for once the file is known to hold the first block and
// again for every block after the previous one has been handed to `operation`. The threads of
// `team` read and decode each block together (`FrameReader::read_spread`).
std::expected<void, Error> stream_f32_into(
    const std::filesystem::path& path, const WavInfo& info, pool::Team& team,
    const std::function<std::span<float>(std::size_t samples)>& buffer_for,
    const std::function<void(std::span<const float>)>& operation);

}  // namespace quelt::wav
