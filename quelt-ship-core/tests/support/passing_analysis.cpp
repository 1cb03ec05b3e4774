/*
 * Makes up an analysis in memory from a path alone, without opening the master, so that tests can
 * start from a passed check with or without a stereo sync result.
 */
#include "support/passing_analysis.hpp"

#include <utility>

namespace quelt::test {

analysis::Analysis passing_analysis(const std::filesystem::path& master,
                                    std::optional<std::string> synced_with) {
  analysis::Analysis a;
  a.probe.path = master.string();
  a.probe.sample_rate = 48000;
  a.report =
      verdict::CheckReport{.spec_id = "sony-music",
                           .spec_name = "",
                           .items = {{.name = "True peak", .status = verdict::Status::pass}}};
  if (synced_with) {
    a.sync = sync::SyncReport{
        .offset_ms = 0.5, .peak_correlation = 0.97, .ref_path = std::move(*synced_with)};
  }
  return a;
}

}  // namespace quelt::test
