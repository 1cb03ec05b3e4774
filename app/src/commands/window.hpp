// The commands of the window's own features: the native menu, the manual, the problem
// report's metadata and the background picture.
#pragma once

#include "background/background.hpp"
#include "dispatch/answer.hpp"
#include "dispatch/args.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/shell.hpp"

namespace quelt::commands {

// Registers apply_menu, open_manual, bug_report_metadata and the three background commands.
// The background picture's image tool is the one beside the shell's executable.
void register_window_commands(dispatch::Dispatcher& dispatcher, shell::ShellPort& shell);

// `apply_menu` {labels} → null; builds the menu from the labels and installs it. In a build
// that does not update itself (`updates_configured` false) the check-updates item is disabled.
dispatch::Answer apply_menu_command(shell::ShellPort& shell, const dispatch::Args& args,
                                    bool updates_configured = true);

// `open_manual` {lang} → null.
dispatch::Answer open_manual_command(shell::ShellPort& shell, const dispatch::Args& args);

// `bug_report_metadata` → {appDisplayName, version, build, macOSVersion, architecture}.
dispatch::Answer bug_report_metadata_command(const shell::ShellPort& shell);

// `background_set` {path} → {width, height, bytes}.
dispatch::Answer background_set_command(const shell::ShellPort& shell,
                                        const background::ImageTool& tool,
                                        const background::Clock& clock, const dispatch::Args& args);
// `background_get` → the stored image's bytes (none when there is no image).
dispatch::Answer background_get_command(const shell::ShellPort& shell);
// `background_clear` → null.
dispatch::Answer background_clear_command(const shell::ShellPort& shell);

}  // namespace quelt::commands
