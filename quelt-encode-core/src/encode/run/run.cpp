#include "encode/run/run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "adm/render_plan.hpp"
#include "encode/capture/capture.hpp"
#include "encode/thresholds/thresholds.hpp"
#include "non_finite/non_finite.hpp"
#include "render/render.hpp"
#include "sha256/sha256.hpp"
#include "wav/wav.hpp"

namespace quelt::encode::run {

namespace fsys = std::filesystem;

std::string scratch_id(std::string_view run_id) {
  const bool plain =
      !run_id.empty() && run_id.size() <= 64 && std::ranges::all_of(run_id, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
      });
  if (plain) return std::string(run_id);
  auto digest = sha256::of_bytes(std::as_bytes(std::span(run_id.data(), run_id.size())));
  // The digest of bytes in memory only fails when the library gives no context at all.
  if (!digest) internal_error(digest.error().text());
  return "h" + digest->substr(0, 32);
}

std::expected<ScratchCapture, Error> ScratchCapture::create(const fsys::path& temp_folder,
                                                            std::string_view run_id) {
  std::string pattern = (temp_folder / "quelt-encode-run-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(Error::from_errno(errno).with_context(
        fmt::format("create a scratch folder in {}", temp_folder.string())));
  }
  fsys::path folder(pattern);
  auto path = folder / fmt::format("quelt-encode-{}.f32", scratch_id(run_id));
  return ScratchCapture(std::move(folder), std::move(path));
}

std::vector<fsys::path> ScratchCapture::files() const {
  fsys::path replaced = path_;
  replaced.replace_extension("json");
  return {path_, fsys::path(path_.string() + ".json"), replaced};
}

ScratchCapture::~ScratchCapture() {
  if (folder_.empty()) return;
  std::error_code ignored;
  for (const auto& file : files())
    fsys::remove(file, ignored);
  // Whatever else the helper left in the run's own folder goes with it.
  fsys::remove_all(folder_, ignored);
}

std::expected<std::optional<types::MasterPcm>, Error> open_master(const fsys::path& path) {
  auto wav = wav::open(path);
  if (!wav) {
    return std::unexpected(
        std::move(wav.error()).with_context(fmt::format("open master {}", path.string())));
  }
  auto plan = adm::parse_render_plan(path, wav->channels);
  if (!plan) {
    return std::unexpected(
        std::move(plan.error()).with_context(fmt::format("parse_render_plan({})", path.string())));
  }
  if (!*plan) return std::optional<types::MasterPcm>();
  // The master's own samples are scanned in the same read, so that the place named is the
  // master's: the render spreads one such sample over every column.
  non_finite::Scan scan(wav->channels);
  auto rendered = render::render_to_pcm(path, *wav, **plan,
                                        [&](std::span<const float> block) { scan.add(block); });
  const auto context = fmt::format("render master {}", path.string());
  if (!rendered) return std::unexpected(std::move(rendered.error()).with_context(context));
  // Either is refused before any capture: there would be nothing to compare it with.
  if (const auto found = scan.found(wav->sample_rate)) {
    return std::unexpected(
        Error(fmt::format("the master holds NaN or infinite samples: {}", non_finite::text(*found)))
            .with_context(context));
  }
  // Finite samples can still render past what a 32-bit float holds (a huge object gain, say).
  if (!non_finite::all_finite(rendered->samples)) {
    return std::unexpected(
        Error("the master's render holds NaN or infinite values").with_context(context));
  }
  return std::optional<types::MasterPcm>(types::master_pcm(std::move(*rendered)));
}

std::expected<compare::Comparison, Error> compare(const types::MasterPcm& master,
                                                  const fsys::path& capture_path,
                                                  const fsys::path& sidecar_path) {
  auto raw = capture::load(capture_path, sidecar_path);
  if (!raw) {
    return std::unexpected(
        std::move(raw.error()).with_context(fmt::format("read capture {}", capture_path.string())));
  }
  auto loaded = capture::from_raw(std::move(raw->samples), std::move(raw->sidecar));
  if (!loaded) return compare::Comparison(std::unexpected(std::move(loaded.error())));
  return compare::Comparison(compare::analyze(master, *loaded));
}

report::EncodeReport blocked_report(types::Block block) {
  const auto thresholds = thresholds::load();
  return report::blocked(std::move(block), thresholds.version, thresholds.calibrated);
}

}  // namespace quelt::encode::run
