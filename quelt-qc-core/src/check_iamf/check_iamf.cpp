#include "check_iamf/check_iamf.hpp"

#include <utility>

namespace quelt::check_iamf {

std::vector<check::CheckItem> rows(const spec::Spec& spec, const spec::IamfRules& rules,
                                   const probe::QcProbe& probe) {
  (void)rules;
  return wrong_format_rows(spec, probe);
}

std::vector<check::CheckItem> wrong_format_rows(const spec::Spec& spec,
                                                const probe::QcProbe& probe) {
  (void)spec;
  (void)probe;
  return {};
}

std::string codec_name(std::string_view code) {
  return std::string(code);
}

check::CheckItem item(std::string name, check::Status status, std::string expected,
                      std::string actual, std::string note) {
  return check::CheckItem{.name = std::move(name),
                          .status = status,
                          .expected = std::move(expected),
                          .actual = std::move(actual),
                          .note = std::move(note)};
}

check::CheckItem skipped(std::string name, std::string expected, std::string actual,
                         std::string note) {
  return item(std::move(name), check::Status::skip, std::move(expected), std::move(actual),
              std::move(note));
}

}  // namespace quelt::check_iamf
