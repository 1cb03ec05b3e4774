// The strip run with its outside world given (the registry, file-system calls, clock and process
// id that tests and benches replace): the writer of a master without chosen object tracks, and
// the silent-object strip.
// Internal to the strip: only src/strip/, its tests, fuzzers and benches include it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "error/error.hpp"
#include "strip/scratch.hpp"
#include "strip/strip.hpp"

namespace quelt::strip {

// Writes the master at `source` without the object `tracks` to `output`, proves it and publishes
// it; `output` is never replaced, `source` never written. An output path that is not valid UTF-8
// (as an absolute path) is refused before anything is created or registered: the registry
// records paths as text.
std::expected<StripReport, Error> remove_object_tracks(const std::filesystem::path& source,
                                                       const std::filesystem::path& output,
                                                       std::span<const std::uint32_t> tracks,
                                                       const StripEnvironment& env);

// `strip_silent_objects` with the environment given.
std::expected<StripReport, Error> strip_silent_objects(const std::filesystem::path& source,
                                                       const std::filesystem::path& output,
                                                       const StripEnvironment& env);

}  // namespace quelt::strip
