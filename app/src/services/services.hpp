// The shell's own services for the page, beside the application's commands: the file dialogs,
// the opener, the application's name and version, and whether this build updates itself
// (`updates_configured`: true or false). Both hosts answer them the same way; only the dialogs
// and the program that opens things differ. The opener opens paths only inside the private
// temporary folder and only mailto:, tel:, http: and https: URLs. Where the page shows its own
// file chooser (the served page), `list_folder` {path, prefix} answers a folder's listing
// (chooser/chooser.hpp). Where the page opens reports itself (the served page), `open_path`
// opens nothing: it answers {"page": ADDRESS}, the address under which the host serves that
// exported report, and refuses any path that is not a report this program exported.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/answer.hpp"
#include "json/json.hpp"
#include "shell/shell.hpp"

namespace quelt::exports {
class ExportedReports;
}
namespace quelt::opener {
class Launcher;
}

namespace quelt::services {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

struct SaveDialogOptions {
  std::string title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

// A dialog's answer: null when cancelled, a path, or a list of paths (open with `multiple`).
using DialogDone = std::function<void(json::Json answer)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void open(const OpenDialogOptions& options, DialogDone done) = 0;
  virtual void save(const SaveDialogOptions& options, DialogDone done) = 0;
};

// How a refusal maps onto a transport's status (HTTP: 400, 403, 404).
enum class Outcome { ok, bad_request, forbidden, not_found };

struct ServiceAnswer {
  dispatch::Answer answer;
  Outcome outcome = Outcome::ok;
};
using ServiceReply = std::function<void(ServiceAnswer)>;

struct Services {
  const shell::ShellPort& shell;
  opener::Launcher& launcher;
  Dialogs* dialogs = nullptr;   // none: the dialog services do not exist
  bool folder_listing = false;  // the page's own chooser lists folders through `list_folder`
  // The page opens exported reports itself, from these: `open_path` answers their address.
  const exports::ExportedReports* page_reports = nullptr;
  bool updates_configured = false;  // the build has an update host and key
};

// Answers one call of `service` with the argument object `args`, now or (a dialog) later.
void handle(const Services& services, std::string_view service, const json::Json& args,
            ServiceReply reply);

}  // namespace quelt::services
