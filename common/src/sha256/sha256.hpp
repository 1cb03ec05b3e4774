// SHA-256 through OpenSSL's EVP interface: an incremental hasher, the digest of bytes in memory
// and of a whole file read in large blocks, printed as 64 lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "error/error.hpp"

struct evp_md_ctx_st;

namespace quelt::sha256 {

// Files are read in blocks of this size: large enough that the hash, not the system calls, sets
// the pace, and small enough that memory stays flat for files of any length.
inline constexpr std::size_t block_bytes = 64 * 1024;

class Hasher {
 public:
  // Fails with "SHA-256 digest could not be started" when the library cannot give a context.
  static std::expected<Hasher, Error> start();

  // Fails with "SHA-256 digest failed".
  std::expected<void, Error> update(std::span<const std::byte> bytes);
  // The digest of everything updated so far; the hasher is spent afterwards. Fails with
  // "SHA-256 digest failed".
  std::expected<std::string, Error> finish_hex();

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  explicit Hasher(evp_md_ctx_st* context) : context_(context) {}

  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};
static_assert(std::is_nothrow_move_constructible_v<Hasher>);

// Two lower-case hexadecimal digits per byte, zero-padded.
std::string lower_hex(std::span<const unsigned char> digest);

std::expected<std::string, Error> of_bytes(std::span<const std::byte> bytes);
// The digest of the file's bytes, read to its end in blocks of `block_bytes`. Open and read
// failures are the OS errors alone; callers add the path.
std::expected<std::string, Error> of_file(const std::filesystem::path& path);

}  // namespace quelt::sha256
