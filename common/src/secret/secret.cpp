/*
 * Checks the sizes first, because OpenSSL's constant-time CRYPTO_memcmp reads one common length
 * from both buffers.
 */
#include "secret/secret.hpp"

#include <openssl/crypto.h>

namespace quelt::secret {

bool same(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() &&
         CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace quelt::secret
