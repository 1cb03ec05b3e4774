#include "commands/qc.hpp"

#include <string>

#include <sys/stat.h>

#include "json/json.hpp"
#include "spec/spec.hpp"

namespace quelt::commands {

dispatch::Answer list_specs_command(const dispatch::Args& /*args*/) {
  return dispatch::json_text_answer(json::to_string(spec::list_specs()));
}

bool path_is_dir(std::string_view path) {
  // A text with a NUL byte names no file; the C call would see only the part before it.
  if (path.find('\0') != std::string_view::npos) return false;
  const std::string c_path(path);
  struct stat info {};
  if (::stat(c_path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode);
}

dispatch::Answer path_is_dir_command(const dispatch::Args& args) {
  auto path = args.text("path");
  if (!path) return std::move(path.error());
  return dispatch::value_answer(path_is_dir(*path));
}

}  // namespace quelt::commands
