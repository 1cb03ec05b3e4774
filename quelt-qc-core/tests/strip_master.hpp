// Generated ADM BWF masters for the strip's writer and verification tests: beds and objects with
// noise or zeros, in any PCM format, RIFF, RF64, BW64 or Wave64, with optional Dolby metadata,
// extra chunks and bytes after the RIFF end; and the chunk walk the tests use to take a written
// file apart.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "strip/scratch.hpp"
#include "support/axml.hpp"
#include "support/dbmd.hpp"
#include "support/signals.hpp"
#include "support/temp_dir.hpp"
#include "support/wave_builder.hpp"

namespace quelt::strip {

struct MasterSpec {
  test::SampleFormat format = test::SampleFormat::int24;
  std::vector<std::string> beds{"L", "R"};
  std::uint16_t objects = 4;               // one track each, after the beds
  std::set<std::uint32_t> silent{};        // tracks (1-based) of zeros
  std::map<std::uint32_t, double> lone{};  // tracks of zeros but one sample of this value
  bool rf64 = false;
  bool bw64 = false;    // with `rf64`: the magic "BW64"
  bool wave64 = false;  // Sony Wave64 in place of RIFF
  bool dbmd = false;    // segments 7 and 10, with a binaural mode for every channel
  std::optional<std::uint32_t> extensible_mask{};
  std::vector<test::Chunk> before{};  // after `fmt `, before `chna`
  std::vector<test::Chunk> after{};   // after `data`
  test::Bytes trailing{};             // after the RIFF end
  std::size_t frames = 4800;
  // Builds the document in place of the plain beds and objects above.
  std::function<void(test::AxmlBuilder&)> adm{};
  // Entries added to the document's own `chna`.
  std::function<void(test::ChnaBuilder&)> more_chna{};
};

struct Master {
  std::filesystem::path path{};
  std::uint16_t channels = 0;
  std::vector<std::vector<double>> tracks{};  // per channel, ±1 full scale
};

// The binaural mode byte written for channel index c.
inline std::uint8_t binaural_of(std::size_t c) {
  return static_cast<std::uint8_t>(c % 4);
}

inline Master write_master(const std::filesystem::path& path, const MasterSpec& spec) {
  test::AxmlBuilder doc;
  if (spec.adm) {
    spec.adm(doc);
  } else {
    for (const std::string& label : spec.beds)
      doc.bed(label);
    for (std::uint16_t o = 0; o < spec.objects; ++o) {
      test::AxmlBlock block;
      block.position = std::array<float, 3>{-1.0F + 0.25F * static_cast<float>(o % 8), 0.5F, 0};
      doc.object(fmt::format("Obj {}", o + 1), {block});
    }
  }
  Master master{.path = path, .channels = static_cast<std::uint16_t>(doc.tracks())};
  for (std::uint32_t t = 1; t <= master.channels; ++t) {
    std::vector<double> samples(spec.frames, 0.0);
    if (const auto lone = spec.lone.find(t); lone != spec.lone.end()) {
      samples[spec.frames / 2] = lone->second;
    } else if (!spec.silent.contains(t)) {
      samples = test::Noise(1000 + t).samples(spec.frames, -20);
    }
    master.tracks.push_back(std::move(samples));
  }

  const std::uint16_t code = test::format_code(spec.format);
  const std::uint16_t bits = test::bits_per_sample(spec.format);
  const test::Bytes data = test::encode_samples(spec.format, test::interleave(master.tracks));
  const std::string axml = doc.text();
  const auto build = [&](std::uint64_t ds64_riff) {
    test::WaveBuilder w = spec.wave64 ? test::WaveBuilder::wave64()
                          : spec.rf64 ? test::WaveBuilder(spec.bw64 ? "BW64" : "RF64")
                                      : test::WaveBuilder("RIFF");
    if (spec.rf64) w.chunk("ds64", test::ds64_payload(ds64_riff, data.size(), spec.frames));
    w.fmt(spec.extensible_mask
              ? test::fmt_extensible(code, master.channels, 48000, bits, *spec.extensible_mask)
              : test::fmt_plain(code, master.channels, 48000, bits));
    for (const test::Chunk& chunk : spec.before)
      w.chunk(chunk);
    test::ChnaBuilder chna = doc.chna();
    if (spec.more_chna) spec.more_chna(chna);
    w.chunk("chna", chna.bytes()).chunk("axml", test::Bytes(axml.begin(), axml.end()));
    if (spec.dbmd) {
      test::Segment10 seg10;
      for (std::size_t c = 0; c < master.channels; ++c) {
        seg10.bypass.push_back(static_cast<std::uint8_t>(c % 2));
        seg10.binaural.push_back(binaural_of(c));
      }
      w.chunk("dbmd", test::DbmdBuilder()
                          .segment(7, test::dbmd_segment7(0x14, 24))
                          .segment(10, test::dbmd_segment10(seg10))
                          .end()
                          .bytes());
    }
    if (spec.rf64) {
      w.chunk({.id = "data", .payload = data, .declared_size = 0xFFFFFFFF});
    } else {
      w.data(data);
    }
    for (const test::Chunk& chunk : spec.after)
      w.chunk(chunk);
    return w;
  };
  // The RIFF size covers the chunks, not the bytes after them.
  const std::uint64_t riff = build(0).bytes().size() - 8;
  test::WaveBuilder w = build(riff);
  if (!spec.rf64 && !spec.wave64) w.riff_size(static_cast<std::uint32_t>(riff));
  w.raw(spec.trailing);
  w.write(path);
  return master;
}

// The chunks of a written RIFF, RF64 or BW64 file as they stand, and the file rebuilt from them.
struct FileChunk {
  std::string id{};
  std::uint32_t declared = 0;
  test::Bytes payload{};
};
struct FileChunks {
  std::string magic{};
  std::uint32_t riff_size = 0;
  std::vector<FileChunk> chunks{};

  FileChunk* find(std::string_view id) {
    for (FileChunk& chunk : chunks) {
      if (chunk.id == id) return &chunk;
    }
    return nullptr;
  }
};

inline std::uint32_t u32_at(const test::Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}
inline std::uint16_t u16_at(const test::Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
inline std::uint64_t u64_at(const test::Bytes& bytes, std::size_t at) {
  return u32_at(bytes, at) | (std::uint64_t{u32_at(bytes, at + 4)} << 32);
}

// Walks the chunks up to the RIFF end (an RF64 or BW64 file's from its ds64, which comes first);
// their data chunk takes its size from ds64.
inline FileChunks read_chunks(const std::filesystem::path& path) {
  const test::Bytes bytes = test::read_file(path);
  FileChunks file{.magic = std::string(bytes.begin(), bytes.begin() + 4),
                  .riff_size = u32_at(bytes, 4)};
  const bool rf64 = file.magic == "RF64" || file.magic == "BW64";
  const std::uint64_t end = std::min<std::uint64_t>(
      bytes.size(), (rf64 ? u64_at(bytes, 20) : std::uint64_t{file.riff_size}) + 8);
  std::uint64_t data_size = 0;
  for (std::uint64_t at = 12; at + 8 <= end;) {
    FileChunk chunk{.id = std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                    .declared = u32_at(bytes, at + 4)};
    const std::uint64_t size = rf64 && chunk.id == "data" ? data_size : chunk.declared;
    chunk.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    if (chunk.id == "ds64") data_size = u64_at(chunk.payload, 8);
    at += 8 + size + (size & 1);
    file.chunks.push_back(std::move(chunk));
  }
  return file;
}

// A RIFF file of the chunks, each with its real size.
inline std::filesystem::path write_chunks(const std::filesystem::path& path,
                                          const FileChunks& file) {
  test::WaveBuilder w;
  for (const FileChunk& chunk : file.chunks)
    w.chunk(chunk.id, chunk.payload);
  return w.write(path);
}

// The names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Whether this file system tells birth times: without them nothing can ever be swept.
inline bool has_birth_times(const std::filesystem::path& path) {
  const auto meta = read_metadata(path, true);
  return meta && !meta->created_ns.empty();
}

}  // namespace quelt::strip
