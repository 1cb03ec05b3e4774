// The glue of one encode run around the capture: the run's scratch files, the master rendered
// before the capture, and the comparison of what the helper wrote with it afterwards.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encode/compare/compare.hpp"
#include "encode/report/report.hpp"
#include "encode/types/types.hpp"
#include "error/error.hpp"

namespace quelt::encode::run {

// The scratch files of one capture, in a private folder (mode 0700) of their own inside
// `temp_folder`: "quelt-encode-{id}.f32", the same with ".json" appended, and with the
// extension replaced by "json". The id is the run id when it is 1 to 64 characters of
// [A-Za-z0-9_-], else a hash of it, so a run id never forms a path. The files and the folder are
// removed when the handle goes away.
class ScratchCapture {
 public:
  static std::expected<ScratchCapture, Error> create(const std::filesystem::path& temp_folder,
                                                     std::string_view run_id);
  ScratchCapture(ScratchCapture&& other) noexcept
      : folder_(std::exchange(other.folder_, {})), path_(std::exchange(other.path_, {})) {}
  ScratchCapture& operator=(ScratchCapture&&) = delete;
  ScratchCapture(const ScratchCapture&) = delete;
  ScratchCapture& operator=(const ScratchCapture&) = delete;
  ~ScratchCapture();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::vector<std::filesystem::path> files() const;

 private:
  ScratchCapture(std::filesystem::path folder, std::filesystem::path path)
      : folder_(std::move(folder)), path_(std::move(path)) {}

  std::filesystem::path folder_;
  std::filesystem::path path_;
};

// The name part a run id gives the scratch files.
std::string scratch_id(std::string_view run_id);

// The master rendered to the 7.1.4 bus, or nothing when it has no ADM render plan. A master whose
// PCM holds NaN or infinite samples is refused with where the first lies: "render master {path}:
// the master holds NaN or infinite samples: 1 sample, the first on channel 1 at 0.500 s"; one whose
// finite samples render to such values with "render master {path}: the master's render holds NaN
// or infinite values". The master is read once.
std::expected<std::optional<types::MasterPcm>, Error> open_master(
    const std::filesystem::path& path);

// Loads the capture with its sidecar and compares it with the master.
std::expected<compare::Comparison, Error> compare(const types::MasterPcm& master,
                                                  const std::filesystem::path& capture_path,
                                                  const std::filesystem::path& sidecar_path);

// The report that holds only `block`, with the compiled-in thresholds' version and calibration.
report::EncodeReport blocked_report(types::Block block);

}  // namespace quelt::encode::run
