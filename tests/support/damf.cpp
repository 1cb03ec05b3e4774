/*
 * Makes small ADM masters in memory and sets of DAMF files on disk. write_damf_set() takes the
 * master text from atmos_text() and adds the siblings the set asks for.
 */
#include "support/damf.hpp"

#include <fstream>

#include <fmt/format.h>

#include "support/axml.hpp"

namespace quelt::test {
namespace {

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

// The 96 zero bytes are 32 frames of mono 24-bit audio. Here `axml` follows the data chunk, so a
// reader must walk past the audio to find it.
Bytes adm_master(std::optional<std::string> start, std::uint32_t sample_rate) {
  const std::string axml = AxmlBuilder().bed("M+000").programme_start(std::move(start)).text();
  Bytes samples(96, 0);
  return WaveBuilder()
      .fmt(fmt_plain(1, 1, sample_rate, 24))
      .data(std::move(samples))
      .chunk("axml", Bytes(axml.begin(), axml.end()))
      .bytes();
}

std::string atmos_text(std::string_view stem, std::optional<std::string> offset,
                       std::string_view fps) {
  std::string text = "version: 0.5.1\npresentations:\n  - type: home\n";
  text += fmt::format("    metadata: {}.atmos.metadata\n", stem);
  text += fmt::format("    audio: {}.atmos.audio\n", stem);
  if (offset) text += fmt::format("    offset: {}\n", *offset);
  text += fmt::format("    fps: {}\n", fps);
  return text;
}

std::filesystem::path write_damf_set(const std::filesystem::path& folder, std::string_view stem,
                                     const DamfSet& set) {
  std::filesystem::create_directories(folder);
  // Suffixes are appended as text, so a dot inside the stem survives.
  const std::string base = (folder / stem).string();
  // A null offset must become nullopt before a string is made from it. The text names the audio
  // and metadata files even when the set leaves them out.
  write_text(base + ".atmos",
             atmos_text(stem, set.offset ? std::optional<std::string>(set.offset) : std::nullopt));
  if (set.audio) write_text(base + ".atmos.audio", "audio frames");
  if (set.metadata) write_text(base + ".atmos.metadata", "object metadata");
  if (set.dbmd) write_text(base + ".atmos.dbmd", "dolby metadata");
  return base + ".atmos";
}

}  // namespace quelt::test
