// SHA-256 of delivery files as the executor and verification need it: read in blocks with the
// cancel hook asked before each block, failures as executor errors.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "errors/errors.hpp"

namespace quelt::ship::checksums {

// The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits. Reads to the end in
// blocks of 65,536 bytes, asking `control` with `stage` and `checkpoint_path` before every read
// (the final empty one included, so an empty file asks once); a stop gives `Cancelled` with that
// path and stage. An open failure is `Io` "open_ro" and a read failure `Io` "read", both on
// `file`. The file is opened without waiting, so a FIFO in its place never blocks the open.
std::expected<std::string, errors::ShipError> sha256_checked_for(
    const std::filesystem::path& file, const std::filesystem::path& checkpoint_path,
    errors::ShipControl& control, errors::ShipStage stage);

// The SHA-256 of bytes in memory, such as a rewritten `.atmos` text.
std::string sha256_of(std::span<const std::byte> bytes);

}  // namespace quelt::ship::checksums
