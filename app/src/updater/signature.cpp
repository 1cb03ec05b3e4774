/*
 * Decides whether a downloaded package may be installed, using Ed25519 signatures in the minisign
 * file layout. The public key is decoded once into a key id and key bytes, which each verification
 * then takes. Verification goes from the outside in: the file's layout, the key id, the signature
 * over the package's hash, the signature over the trusted comment, and last the version named in
 * that comment. The version is read only once the comment holding it has been verified. The first
 * step that fails ends the work with its own text.
 */
#include "updater/signature.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base64/base64.hpp"

namespace quelt::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view bad_signature = "The update signature could not be verified: {}";

// Splits at '\n' and drops one '\r' before it, so "a\r\nb\n" gives "a" and "b", with no empty line
// for the final break. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Any OpenSSL failure, such as a key or context that cannot be created, yields false, the same as
// a signature that does not match.
bool ed25519_verify(const PublicKey& key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing and takes the message whole, in the
  // single EVP_DigestVerify call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

// Returns nothing when OpenSSL cannot compute the hash, so that the zero-filled array is never
// taken for a digest.
std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) !=
          1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

// The value of the "version:" field of a trusted comment.
std::optional<std::string> signed_version(std::string_view comment) {
  std::size_t at = 0;
  while (at < comment.size()) {
    while (at < comment.size() && (comment[at] == ' ' || comment[at] == '\t'))
      ++at;
    const std::size_t end = comment.find_first_of(" \t", at);
    const std::string_view field =
        comment.substr(at, end == comment.npos ? comment.npos : end - at);
    // "version:" is 8 characters long, so a field without a value is passed over and the search
    // goes on. In "timestamp:5 version:1.2.0" the first field fails the prefix test and the second
    // gives "1.2.0". The first field with a value wins.
    if (field.starts_with("version:") && field.size() > 8) return std::string(field.substr(8));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return std::nullopt;
}

}  // namespace

std::string version_mismatch_text(std::string_view signed_version_text,
                                  std::string_view announced_version) {
  return fmt::format(
      "The update was signed for version {} but the update endpoint announced version {}. The "
      "endpoint response may have been tampered with to force installing a different release.",
      signed_version_text, announced_version);
}

// The setting is Base64 around a whole text file, whose second line is Base64 again, hence two
// decodings.
std::expected<PublicKey, std::string> parse_public_key(std::string_view setting) {
  const auto file = base64::decode(setting);
  if (!file) return std::unexpected("the update public key is not Base64");
  const std::string text(file->begin(), file->end());
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected("the update public key is not a key file");
  }
  const auto raw = base64::decode(lines[1]);
  // 42 bytes are 2 of algorithm mark, 8 of key id and 32 of key. The size test comes first, as the
  // indexing and the copies below rely on it.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected("the update public key is not an Ed25519 key");
  }
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

// On success returns the signed version, which then equals `announced_version`.
std::expected<std::string, std::string> verify_release(std::span<const std::uint8_t> data,
                                                       std::string_view signature,
                                                       const PublicKey& key,
                                                       std::string_view announced_version) {
  const auto refuse = [](std::string_view why) {
    // fmt::runtime skips the compile-time check of the format, so a second placeholder in
    // bad_signature would show only as an exception here.
    return std::unexpected(fmt::format(fmt::runtime(bad_signature), why));
  };
  const auto file = base64::decode(signature);
  if (!file) return refuse("the signature is not Base64");
  const std::string text(file->begin(), file->end());
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return refuse("the signature is not a signature file");
  }
  const auto raw = base64::decode(lines[1]);
  const auto global = base64::decode(lines[3]);
  // 74 bytes are 2 of algorithm mark, 8 of key id and 64 of signature; the second signature is 64
  // bytes bare. The fixed offsets and 64-byte spans below depend on these sizes.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return refuse("the signature is malformed");
  }
  // Only the hashed form: the legacy form signs the whole file as one message.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'D') return refuse("unsupported signature algorithm");
  // Comparing the ids before any cryptography lets a release signed with a different key be
  // reported as such, and not as a damaged download.
  if (!std::equal(raw->begin() + 2, raw->begin() + 10, key.key_id.begin())) {
    return refuse("it was made with another key");
  }
  const std::span<const std::uint8_t, 64> file_signature(raw->data() + 10, 64);
  // The signed message is the 64-byte BLAKE2b hash of the package, not the package itself.
  const auto digest = blake2b512(data);
  if (!digest || !ed25519_verify(key, *digest, file_signature)) {
    return refuse("the signature does not match the download");
  }
  const std::string_view comment = lines[2].substr(trusted_prefix.size());
  // The second signature covers the 64 raw bytes of the first one followed by the comment without
  // its prefix. This binds the two, so a comment taken from another release's signature file fails
  // here.
  std::vector<std::uint8_t> signed_comment(file_signature.begin(), file_signature.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key, signed_comment, std::span<const std::uint8_t, 64>(global->data(), 64))) {
    return refuse("the trusted comment has been altered");
  }
  const auto version = signed_version(comment);
  if (!version) return std::unexpected(std::string(unsigned_version_text));
  // An exact text comparison: "1.2.0" and "v1.2.0" count as different versions.
  if (*version != announced_version) {
    return std::unexpected(version_mismatch_text(*version, announced_version));
  }
  return *version;
}

}  // namespace quelt::updater
