// The check rows of an Eclipsa Audio (IAMF) deliverable against an IAMF spec, judged on the
// values the encoder declared (nothing is decoded or re-measured), and the single row of a file
// checked against a spec of the other family.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check/check.hpp"
#include "probe/probe.hpp"
#include "spec/spec.hpp"

namespace quelt::check_iamf {

// The rows of an IAMF file against a spec with IAMF rules, in display order. A probe without
// an IAMF description gets the rows of `wrong_format_rows`.
std::vector<check::CheckItem> rows(const spec::Spec& spec, const spec::IamfRules& rules,
                                   const probe::QcProbe& probe);

// One Fail row "Deliverable format": a non-IAMF file against an IAMF spec, or an IAMF file
// against any other spec.
std::vector<check::CheckItem> wrong_format_rows(const spec::Spec& spec,
                                                const probe::QcProbe& probe);

// "LPCM", "FLAC", "Opus", "AAC-LC" for the four codec codes, else "unknown '{code}'".
std::string codec_name(std::string_view code);

check::CheckItem item(std::string name, check::Status status, std::string expected,
                      std::string actual, std::string note);
// A row that could not be judged.
check::CheckItem skipped(std::string name, std::string expected, std::string actual,
                         std::string note);

}  // namespace quelt::check_iamf
