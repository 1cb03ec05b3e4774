/*
 * Feeds bytes to an OpenSSL digest context and prints the result as hexadecimal text. A hasher
 * comes only from start, takes any number of updates and ends with one finish_hex. The two
 * whole-input functions run that sequence themselves, and the first failing step ends it with its
 * error.
 */
#include "sha256/sha256.hpp"

#include <array>
#include <vector>

#include <openssl/evp.h>

#include "fs/fs.hpp"

namespace quelt::sha256 {
namespace {

Error digest_failed() {
  return Error("SHA-256 digest failed");
}

}  // namespace

void Hasher::ContextFree::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

std::expected<Hasher, Error> Hasher::start() {
  Hasher hasher(EVP_MD_CTX_new());
  // The null test must come first, since the context is used by the call after it; OpenSSL returns
  // 1 for success.
  if (!hasher.context_ || EVP_DigestInit_ex(hasher.context_.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(Error("SHA-256 digest could not be started"));
  }
  return hasher;
}

std::expected<void, Error> Hasher::update(std::span<const std::byte> bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
    return std::unexpected(digest_failed());
  }
  return {};
}

std::expected<std::string, Error> Hasher::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 gives 32 bytes, so any other length counts as a failure and the text is 64 digits.
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != 32) {
    return std::unexpected(digest_failed());
  }
  return lower_hex(std::span(digest.data(), length));
}

std::string lower_hex(std::span<const unsigned char> digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) {
    // High half first: 0x0A gives "0a".
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0F];
  }
  return hex;
}

std::expected<std::string, Error> of_bytes(std::span<const std::byte> bytes) {
  auto hasher = Hasher::start();
  if (!hasher) return std::unexpected(hasher.error());
  if (auto fed = hasher->update(bytes); !fed) return std::unexpected(fed.error());
  return hasher->finish_hex();
}

std::expected<std::string, Error> of_file(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return std::unexpected(file.error());
  auto hasher = Hasher::start();
  if (!hasher) return std::unexpected(hasher.error());
  std::vector<std::byte> block(block_bytes);
  for (;;) {
    const auto got = file->read(block);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    // A read may fill only part of the block; hashing the whole block would mix in bytes left from
    // the read before.
    if (auto fed = hasher->update(std::span(block).first(*got)); !fed) {
      return std::unexpected(fed.error());
    }
  }
  return hasher->finish_hex();
}

}  // namespace quelt::sha256
