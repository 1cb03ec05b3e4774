/*
 * Supplies tests with a passed analysis and with a delivery plan built from it. The analysis is
 * made up in memory from the path; passing_plan hands a single one, without a sync reference, to
 * build_plan together with normalised name fields.
 */
#include "support/passing_master.hpp"

#include <string_view>
#include <utility>

#include "fields/fields.hpp"
#include "profile/profile.hpp"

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

ship::plan::Plan passing_plan(const std::filesystem::path& master,
                              const std::filesystem::path& damf_dir) {
  using namespace ship;
  // Dereferences the result unchecked, so it may be given only texts that normalise accepts for
  // this profile.
  const auto field = [](std::string_view v) {
    return *fields::normalise(profile::ProfileId::sony_music_atmos, v);
  };
  // The analysis names no stereo reference, while the Sony profile requires stereo evidence; the
  // acknowledgement flag is set for that reason.
  return plan::build_plan({passing_analysis(master)},
                          plan::PlanInputs{.artist = field("My Artist"),
                                           .product_title = field("My Album"),
                                           .track_title = field("My Song"),
                                           .source = master,
                                           .damf_dir = damf_dir,
                                           .track_no = 1,
                                           .no_stereo_evidence_ack = true});
}

}  // namespace quelt::test
