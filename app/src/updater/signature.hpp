// Release signatures in the minisign format: Ed25519 over the BLAKE2b-512 hash of the file,
// with a global signature over that signature and the trusted comment, which names the version
// the release was signed for ("version:1.0.16" among its white-space separated fields).
// Verified with OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quelt::updater {

// The refusals of a signature that does not name the announced version. The first is the
// signed version's, the second the announced one's.
inline constexpr std::string_view unsigned_version_text =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";
std::string version_mismatch_text(std::string_view signed_version,
                                  std::string_view announced_version);

// A public key: its 8-byte key id and the 32-byte Ed25519 key.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The build setting's form: Base64 of a key file (an "untrusted comment:" line, then the
// Base64 key line). An error text names what is wrong.
std::expected<PublicKey, std::string> parse_public_key(std::string_view setting);

// Checks `signature` (Base64 of a signature file, as the release document carries it) over
// `data` against `key`, then the signed version against `announced_version`. On success the
// signed version.
std::expected<std::string, std::string> verify_release(std::span<const std::uint8_t> data,
                                                       std::string_view signature,
                                                       const PublicKey& key,
                                                       std::string_view announced_version);

}  // namespace quelt::updater
