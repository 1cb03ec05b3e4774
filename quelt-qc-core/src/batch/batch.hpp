// Multi-file runs over a folder, and what the single-file check needs to know about the folder a
// file lies in.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "analysis/analysis.hpp"
#include "check/check.hpp"
#include "error/error.hpp"
#include "spec/spec.hpp"

namespace quelt::batch {

// Whether an entry with the extension "atmos" (any ASCII case; a file or a folder, whatever its
// name) lies in the same folder as `path`: `unreadable` when the path has no parent folder (a bare
// file name has none) or the folder cannot be listed. Lists the folder afresh on every call;
// entries that cannot be read are passed over. Never fails.
check::DamfPresence damf_sibling_for(const std::filesystem::path& path);

// Whether the QC pipeline reads files of this name: the extension (the text after the last dot
// of the final name; ".wav" has none) is "wav", "bwf", "w64", "mp4", "m4a" or "iamf" after ASCII
// lower-casing. An extension that is empty or not valid UTF-8 is not supported.
bool is_supported(const std::filesystem::path& path);

// The supported regular files directly inside `folder` (symbolic links followed, so a link to a
// file counts and a broken or looping one does not; subfolders are never entered), each as the
// folder joined with the entry's name, sorted by the bytes of the name. Entries that cannot be
// examined are passed over. Fails only when the folder cannot be listed, with the OS error and
// no context ("file name contained an unexpected NUL byte" for a path with a NUL in it).
std::expected<std::vector<std::filesystem::path>, Error> collect_files(
    const std::filesystem::path& folder);

// One file of a folder run: its path as listed, and its analysis or the analysis's error.
struct BatchEntry {
  std::filesystem::path path;
  std::expected<analysis::Analysis, Error> outcome;
};

// How many files a folder run analyses at once when the caller does not say: the machine's
// parallelism, capped so that the buffers of the analyses in flight stay small.
std::size_t default_workers();

// Analyses every file of `collect_files(folder)` with `analyze_file` (the switches passed
// on, the DAMF presence asked afresh for each file) and returns one entry per file in the listed
// order; a file that fails keeps its place with its error and never stops the run. A file whose
// name is not UTF-8 is never opened: it keeps its place with the reason (`paths::not_utf8_name`),
// since the analysis carries its path as text and no text names that file. Files are analysed
// `workers` at a time on threads of this call (1: one after the other on the calling thread), so
// memory in flight does not grow with the number of files. `analyze_file` is called from those
// threads; the application's hands in one that reuses earlier measurements. Fails only when the
// folder cannot be listed.
using Analyzer = std::function<std::expected<analysis::Analysis, Error>(
    const std::filesystem::path& path, const spec::Spec* spec, bool measure, bool authenticity,
    check::DamfPresence damf)>;
std::expected<std::vector<BatchEntry>, Error> run_dir(
    const std::filesystem::path& folder, const spec::Spec* spec, bool measure, bool authenticity,
    std::size_t workers = default_workers(), const Analyzer& analyze_file = analysis::analyze);

}  // namespace quelt::batch
