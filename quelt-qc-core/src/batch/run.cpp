// The folder run: every listed file through the single-file analysis, a few at a time, with the
// entries in the listed order.

#include <algorithm>
#include <utility>

#include "batch/batch.hpp"
#include "paths/paths.hpp"
#include "pool/pool.hpp"
#include "text/utf8.hpp"

namespace quelt::batch {
namespace {

// Each analysis in flight streams its file in blocks of 65,536 frames (32 MiB of floats for a
// 128-channel master) and measures with threads of its own, so more files at once than this
// buys little speed for a lot of memory.
constexpr std::size_t max_workers = 8;

}  // namespace

std::size_t default_workers() {
  return std::min(pool::available_parallelism(), max_workers);
}

std::expected<std::vector<BatchEntry>, Error> run_dir(const std::filesystem::path& folder,
                                                      const spec::Spec* spec, bool measure,
                                                      bool authenticity, std::size_t workers,
                                                      const Analyzer& analyze_file) {
  auto files = collect_files(folder);
  if (!files) return std::unexpected(std::move(files.error()));

  auto outcomes = pool::run_indexed(files->size(), workers, [&](std::size_t i) {
    const std::filesystem::path& path = (*files)[i];
    // The analysis carries its path as text; a name that is not UTF-8 has no text that opens it.
    if (!text::validate_utf8(path.native())) {
      return std::expected<analysis::Analysis, Error>(
          std::unexpected(Error(paths::not_utf8_name(path))));
    }
    return analyze_file(path, spec, measure, authenticity, damf_sibling_for(path));
  });

  std::vector<BatchEntry> entries;
  entries.reserve(outcomes.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    entries.push_back(
        BatchEntry{.path = std::move((*files)[i]), .outcome = std::move(outcomes[i])});
  }
  return entries;
}

}  // namespace quelt::batch
