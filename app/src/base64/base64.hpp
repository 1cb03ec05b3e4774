// Base64 (RFC 4648 §4, with padding) and its URL-safe form without padding (§5).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quelt::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode_url(std::span<const std::uint8_t> bytes);

}  // namespace quelt::base64
