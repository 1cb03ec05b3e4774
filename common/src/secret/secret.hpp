// Secrets compared without telling anything of their bytes: a launch token, a report's id, a
// stream ticket.
#pragma once

#include <string_view>

namespace quelt::secret {

// Whether `given` is `expected`, in a time that depends on their lengths alone, never on which
// bytes differ.
bool same(std::string_view given, std::string_view expected);

}  // namespace quelt::secret
