// The proof of a new master before it is published: read back and compared with the untouched
// source, whose identity is checked again.
// Internal to the strip: only src/strip/, its tests, fuzzers and benches include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "adm/render_plan.hpp"
#include "error/error.hpp"
#include "probe/probe.hpp"
#include "wav/wav.hpp"

namespace quelt::strip {

// What the strip remembers of the source to notice a change: inode, size, modification time.
struct SourceIdentity {
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;

  bool operator==(const SourceIdentity&) const = default;
};
// Fails with "stat {}" over the OS error.
std::expected<SourceIdentity, Error> source_identity(const std::filesystem::path& path);

struct VerifyInputs {
  std::filesystem::path source{};
  wav::WavInfo source_info{};  // RIFF-bounded
  std::vector<std::size_t> kept_indices{};
  probe::QcProbe source_probe{};
  SourceIdentity identity{};
  std::filesystem::path scratch{};
  std::size_t removed_audio_objects = 0;  // by the `axml` edit
  bool source_has_dbmd = false;
};
struct Verified {
  bool render_plan = false;  // the source had a render plan, and the new file's parses too
  bool binaural = false;     // both carry binaural render modes, and they line up
};
// The render-plan test of a new file whose source has a render plan: the new file's own plan
// must parse too, else "render plan no longer parses: {}" with the parser's error in debug form
// within Some(…), or None when the new file parsed to no plan.
std::expected<void, Error> check_new_render_plan(const adm::RenderPlanResult& plan);
// Reads the new file back and proves it against the source: format, channels, ADM structure,
// `chna`, render plan, `dbmd` and every kept sample. A failed test is the cause under
// "verification of the new file failed; no new master was saved"; a changed source fails with
// its own message.
std::expected<Verified, Error> verify_output(const VerifyInputs& in);

}  // namespace quelt::strip
