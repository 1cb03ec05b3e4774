/*
 * Hashes a file or a span of bytes to hexadecimal text; file errors and cancellation go back to
 * the caller, while errors of the hasher itself go to internal_error.
 */
#include "checksums/checksums.hpp"

#include <vector>

#include "fs/fs.hpp"
#include "sha256/sha256.hpp"

namespace quelt::ship::checksums {

// `file` is what gets read; `checkpoint_path` is only what the control and a Cancelled error are
// given, so the two may differ.
std::expected<std::string, errors::ShipError> sha256_checked_for(
    const std::filesystem::path& file, const std::filesystem::path& checkpoint_path,
    errors::ShipControl& control, errors::ShipStage stage) {
  auto opened = fs::File::open_read_nonblocking(file);
  if (!opened) {
    return std::unexpected(
        errors::Io{.path = file, .detail = opened.error().text(), .op = errors::IoOp::open_ro});
  }
  auto hasher = sha256::Hasher::start();
  if (!hasher) internal_error(hasher.error().text());
  std::vector<std::byte> block(sha256::block_bytes);
  for (;;) {
    if (control.check(stage, checkpoint_path)) {
      return std::unexpected(errors::Cancelled{.path = checkpoint_path, .stage = stage});
    }
    const auto got = opened->read(block);
    if (!got) {
      return std::unexpected(
          errors::Io{.path = file, .detail = got.error().text(), .op = errors::IoOp::read});
    }
    if (*got == 0) break;
    // A read may fill just part of the block. Hashing the whole block would mix in bytes left over
    // from an earlier read.
    if (auto fed = hasher->update(std::span(block).first(*got)); !fed) {
      internal_error(fed.error().text());
    }
  }
  auto digest = hasher->finish_hex();
  if (!digest) internal_error(digest.error().text());
  return std::move(*digest);
}

std::string sha256_of(std::span<const std::byte> bytes) {
  auto digest = sha256::of_bytes(bytes);
  if (!digest) internal_error(digest.error().text());
  return std::move(*digest);
}

}  // namespace quelt::ship::checksums
