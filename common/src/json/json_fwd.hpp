// The JSON names for headers that only pass JSON values on: the dynamic value type and the
// writer, declared without the library's definitions. Code that builds, reads or writes a value
// includes json/json.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quelt::json {

using Json = nlohmann::ordered_json;
class Writer;

}  // namespace quelt::json
