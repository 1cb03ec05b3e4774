// The Series screen's commands: the episode files of a folder, and the loudness of one episode.
// The screen keeps the series itself; these keep nothing between calls, and any number may run
// at once.
#pragma once

#include <string_view>

#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"

namespace quelt::commands {

// The extensions of the files a series folder offers, compared after ASCII lower-casing.
bool is_series_extension(std::string_view extension);

// `series_list_files` {dir} → the folder's supported files (as the folder run lists them) whose
// extension is wav, bwf or w64 in any ASCII case, in the listing's order. Fails with the
// listing error's text, or with "A file path is not valid Unicode" when a kept path is not
// UTF-8 (no partial list).
dispatch::Answer series_list_files_command(const dispatch::Args& args);

// `series_measure` {path, source, reportPath?, confirmSmpte} → the episode's measurement
// record, or its error word as a JSON string. A source other than the four series words is an
// argument error that names them.
dispatch::Answer series_measure_command(const dispatch::Args& args);

// Registers the two commands; they use no managed state.
void register_series_commands(dispatch::Dispatcher& dispatcher);

}  // namespace quelt::commands
