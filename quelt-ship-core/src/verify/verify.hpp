// Verification of a shipped delivery: the sidecar folder's manifest is read back, every listed
// file hashed and compared, files the manifest does not list found, and the pointer lines of
// each delivered DAMF master tested. Reads only; never writes, moves or deletes.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.hpp"

namespace quelt::ship::verify {

// One entry whose file exists but whose digest differs.
struct VerifyDiff {
  std::filesystem::path path{};  // the entry's dest_path as the manifest gives it
  std::string expected{};        // the manifest's sha256
  std::string actual{};          // the digest just computed, or `outside_delivery`

  bool operator==(const VerifyDiff&) const = default;
};

struct VerifyOutcome {
  std::vector<std::filesystem::path> added{};    // unlisted files, in walk order
  std::vector<std::filesystem::path> missing{};  // listed files that are not there
  std::vector<VerifyDiff> changed{};
  std::size_t matched = 0;
  // Nothing added, missing or changed, and the manifest's status is Complete or DryRun.
  bool ok = false;

  bool operator==(const VerifyOutcome&) const = default;
};
// The `actual` of an entry whose dest_path, once links and ".." are resolved, lies outside the
// delivery folder (the sidecar folder's parent). A manifest is outside input: such a file is
// never read, and the entry counts as changed.
inline constexpr std::string_view outside_delivery =
    "not read: the path lies outside the delivery folder";

// "added={} missing={} changed={} matched={} ok={}".
std::string display(const VerifyOutcome& outcome);

enum class VerifyErrorKind : std::uint8_t {
  missing_manifest = 0,
  invalid_manifest = 1,
  io = 2,
  cancelled = 3,  // always at stage Verifying
  damf_broken_pointer = 4,
};

struct VerifyError {
  std::filesystem::path path{};
  std::string message{};
  VerifyErrorKind kind = VerifyErrorKind::io;
  errors::ShipStage stage = errors::ShipStage::verifying;  // of a cancel

  bool operator==(const VerifyError&) const = default;
};
// "{kind}: {path}: {message}", the kind as "MissingManifest", "InvalidManifest", "Io",
// "DamfBrokenPointer" or "Cancelled { stage: Verifying }".
std::string display(const VerifyError& error);

// Verifies the delivery whose sidecar folder is `folder` (the one that holds "manifest.json"),
// asking `control` at stage Verifying before the manifest is read, before each entry, before
// each block of each hash, at each walked folder entry, before each DAMF master and once at the
// end. Only files inside the delivery folder are read (see `outside_delivery`). The first error
// ends the run. A folder reached again through a symbolic link while it is being walked (a link
// cycle) is not walked again.
std::expected<VerifyOutcome, VerifyError> verify_checked(const std::filesystem::path& folder,
                                                         errors::ShipControl& control);

}  // namespace quelt::ship::verify
