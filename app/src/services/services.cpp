/*
 * Answers the shell service calls of a page: a call is matched by name, its JSON arguments are
 * decoded, and a ServiceAnswer goes out through the reply callback. The helpers return either a
 * decoded value or a finished refusal, so a bad argument ends the call before a dialog, the
 * launcher or a folder is touched. The Services record decides which branches a host has, and a
 * branch it lacks falls through to the checks further down. Dialog calls pass the callback on and
 * may answer later; the others answer before handle returns.
 */
#include "services/services.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "chooser/chooser.hpp"
#include "dispatch/args.hpp"
#include "exports/exports.hpp"
#include "json/json.hpp"
#include "opener/opener.hpp"

namespace quelt::services {

namespace {

// The outcome must be given explicitly because ServiceAnswer defaults to ok, which would mark the
// error text as a success.
ServiceAnswer refused(Outcome outcome, std::string_view text) {
  return ServiceAnswer{.answer = dispatch::error_answer(text), .outcome = outcome};
}

// The answer was already worded while the arguments were decoded; what is added here is the
// status.
ServiceAnswer argument_error(dispatch::Answer answer) {
  return ServiceAnswer{.answer = std::move(answer), .outcome = Outcome::bad_request};
}

// The optional members of the dialog options; a member of the wrong type is an argument error.
std::expected<bool, dispatch::Answer> optional_flag(const dispatch::Args& args,
                                                    const json::Json& object,
                                                    std::string_view key) {
  // Absent and null are caught before the typed read, so {} and {"directory": null} both give
  // false, while {"directory": true} goes on to args.boolean.
  if (!object.contains(key) || object.at(key).is_null()) return false;
  return args.boolean(key);
}

// Two layers are unwrapped: the outer one holds a refusal, the inner one an absent title, which
// becomes the empty string.
std::expected<std::string, dispatch::Answer> optional_title(const dispatch::Args& args) {
  auto title = args.optional_text("title");
  if (!title) return std::unexpected(std::move(title.error()));
  return title->value_or("");
}

// One malformed entry refuses the whole list. For [{"name":"A","extensions":["wav"]},{"name":"B"}]
// the first entry is collected, the second has no extensions, and the caller gets the refusal
// instead of a shortened list.
std::expected<std::vector<DialogFilter>, dispatch::Answer> filters(const dispatch::Args& args,
                                                                   const json::Json& object) {
  std::vector<DialogFilter> out;
  const auto member = object.find("filters");
  if (member == object.end() || member->is_null()) return out;
  const auto bad = [&] {
    return std::unexpected(
        args.refuse("filters", "expected a list of {name, extensions} with texts"));
  };
  if (!member->is_array()) return bad();
  for (const auto& item : *member) {
    // The order of the tests matters: item is const, and operator[] on a const JSON object is
    // undefined for an absent key, so contains has to come first.
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
        !item.contains("extensions") || !item["extensions"].is_array()) {
      return bad();
    }
    DialogFilter filter{.name = item["name"].get<std::string>(), .extensions = {}};
    // An empty extensions array passes and gives a filter with no extensions.
    for (const auto& extension : item["extensions"]) {
      if (!extension.is_string()) return bad();
      filter.extensions.push_back(extension.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// The options both dialogs take: title, default path and filters.
std::expected<SaveDialogOptions, dispatch::Answer> save_options(const dispatch::Args& args,
                                                                const json::Json& object) {
  auto title = optional_title(args);
  if (!title) return std::unexpected(std::move(title.error()));
  // Unlike the title, the default path stays optional, so a dialog can tell "none given" from an
  // empty text.
  auto default_path = args.optional_text("defaultPath");
  if (!default_path) return std::unexpected(std::move(default_path.error()));
  auto chosen_filters = filters(args, object);
  if (!chosen_filters) return std::unexpected(std::move(chosen_filters.error()));
  return SaveDialogOptions{.title = std::move(*title),
                           .default_path = std::move(*default_path),
                           .filters = std::move(*chosen_filters)};
}

// Reads its two flags and leaves the shared members to save_options, so both dialogs refuse those
// alike. The first refusal wins: if `multiple` and `filters` are both malformed, the one for
// `multiple` is returned.
std::expected<OpenDialogOptions, dispatch::Answer> open_options(const dispatch::Args& args,
                                                                const json::Json& object) {
  auto directory = optional_flag(args, object, "directory");
  if (!directory) return std::unexpected(std::move(directory.error()));
  auto multiple = optional_flag(args, object, "multiple");
  if (!multiple) return std::unexpected(std::move(multiple.error()));
  auto common = save_options(args, object);
  if (!common) return std::unexpected(std::move(common.error()));
  return OpenDialogOptions{.directory = *directory,
                           .multiple = *multiple,
                           .title = std::move(common->title),
                           .default_path = std::move(common->default_path),
                           .filters = std::move(common->filters)};
}

// The opener's target after the scope checks, or the refusal.
std::expected<std::string, ServiceAnswer> opener_target(const Services& services,
                                                        std::string_view service,
                                                        const dispatch::Args& args) {
  // Any name other than open_path is handled as a URL below, so handle must turn unknown services
  // away before it calls this.
  if (service == "open_path") {
    auto path = args.text("path");
    if (!path) return std::unexpected(argument_error(std::move(path.error())));
    auto temp = services.shell.temp_dir();
    if (!temp) return std::unexpected(refused(Outcome::bad_request, temp.error().text()));
    auto checked = opener::check_path(*path, *temp);
    // A failed scope check is forbidden, whereas a temporary folder that cannot be had is a
    // bad_request.
    if (!checked) return std::unexpected(refused(Outcome::forbidden, checked.error().text()));
    // The launcher gets the path that check_path returned, not the text the page sent.
    return checked->string();
  }
  auto url = args.text("url");
  if (!url) return std::unexpected(argument_error(std::move(url.error())));
  auto checked = opener::check_url(*url);
  if (!checked) return std::unexpected(refused(Outcome::forbidden, checked.error().text()));
  return std::move(*checked);
}

// The listing of the folder the page's chooser asks for; no path is the home folder, and a
// prefix narrows it to the names that begin with it.
ServiceAnswer folder_listing(const dispatch::Args& args) {
  auto requested = args.optional_text("path");
  if (!requested) return argument_error(std::move(requested.error()));
  auto prefix = args.optional_text("prefix");
  if (!prefix) return argument_error(std::move(prefix.error()));
  // The home folder is needed even when the page names a path, because resolve takes both; without
  // it the call is refused.
  auto home = chooser::home_folder();
  if (!home) return refused(Outcome::bad_request, home.error().text());
  auto folder = chooser::resolve(requested->value_or(""), *home);
  if (!folder) return refused(Outcome::bad_request, folder.error().text());
  auto listing = chooser::list_folder(*folder, prefix->value_or(""));
  if (!listing) return refused(Outcome::bad_request, listing.error().text());
  return ServiceAnswer{.answer = dispatch::json_text_answer(chooser::to_json(*listing))};
}

// The served page's `open_path`: the address of the exported report at `path`.
ServiceAnswer report_page(const exports::ExportedReports& reports, const dispatch::Args& args) {
  auto path = args.text("path");
  if (!path) return argument_error(std::move(path.error()));
  auto id = reports.id_for(*path);
  if (!id) {
    // A path that belongs to no known report is forbidden; any other reason from id_for is
    // not_found.
    const bool unknown = id.error().missing == exports::Missing::unknown_id;
    return refused(unknown ? Outcome::forbidden : Outcome::not_found, id.error().error.text());
  }
  // This second lookup can fail although id_for succeeded, and is then not_found whatever the
  // reason.
  auto page = reports.page_of(*id);
  if (!page) return refused(Outcome::not_found, page.error().error.text());
  return ServiceAnswer{.answer = dispatch::value_answer(json::Json{{"page", *page}})};
}

}  // namespace

// Each branch must call reply once or hand it on, and then return; a branch that falls through
// after replying would answer the same call twice.
void handle(const Services& services, std::string_view service, const json::Json& object,
            ServiceReply reply) {
  const dispatch::Args args(service, object);
  // Captures nothing, so the dialog callbacks can hold a copy and use it after this function has
  // returned.
  const auto value = [](const json::Json& v) {
    return ServiceAnswer{.answer = dispatch::value_answer(v)};
  };

  if (service == "app_name") return reply(value(services.shell.package_info().product_name));
  if (service == "app_version") return reply(value(services.shell.package_info().version));
  if (services.dialogs != nullptr && service == "open_dialog") {
    // The options are decoded before reply is moved into the callback, since a refusal still needs
    // it. They are passed on as a reference to this local, so a dialog that goes on working after
    // open returns needs its own copy.
    auto options = open_options(args, object);
    if (!options) return reply(argument_error(std::move(options.error())));
    // The dialog answers later, on whatever thread the host chooses.
    return services.dialogs->open(
        *options, [reply = std::move(reply), value](json::Json answer) { reply(value(answer)); });
  }
  if (services.dialogs != nullptr && service == "save_dialog") {
    auto options = save_options(args, object);
    if (!options) return reply(argument_error(std::move(options.error())));
    return services.dialogs->save(
        *options, [reply = std::move(reply), value](json::Json answer) { reply(value(answer)); });
  }
  if (service == "updates_configured") return reply(value(services.updates_configured));
  if (services.folder_listing && service == "list_folder") return reply(folder_listing(args));
  // Has to stand before the opener code: where page_reports is set, open_path returns here and
  // does not reach the launcher.
  if (services.page_reports != nullptr && service == "open_path") {
    return reply(report_page(*services.page_reports, args));
  }
  // Services this host lacks end here as well: open_dialog with null dialogs gets the same
  // not_found as a misspelt name.
  if (service != "open_path" && service != "open_url") {
    return reply(refused(Outcome::not_found, fmt::format("Shell service {} not found", service)));
  }
  auto target = opener_target(services, service, args);
  if (!target) return reply(std::move(target.error()));
  if (auto launched = services.launcher.launch(*target); !launched) {
    return reply(refused(Outcome::bad_request, launched.error().text()));
  }
  // Success carries no data, so the page receives JSON null.
  reply(value(nullptr));
}

}  // namespace quelt::services
