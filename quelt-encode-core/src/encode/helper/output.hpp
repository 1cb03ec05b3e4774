// Reading what the capture helper prints: both of a child's output streams under one deadline,
// and the lines of its device listing. Only the helper module and its tests include this.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "encode/helper/helper.hpp"
#include "error/error.hpp"
#include "fs/fs.hpp"

namespace quelt::encode::helper {

// The devices of "uid\tname\tout=N" lines, in order; other lines are skipped.
std::vector<PlaytapDevice> parse_device_lines(std::string_view output);

// Reads both captured output streams of a child, each into its text, until both end (true) or
// `deadline` passes (false). A stream that cannot be read further counts as ended; a failed wait
// on the two is an error with the system's text.
std::expected<bool, Error> read_both(fs::File& out, fs::File& err, std::string& out_text,
                                     std::string& err_text,
                                     std::chrono::steady_clock::time_point deadline);

}  // namespace quelt::encode::helper
