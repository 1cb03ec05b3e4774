/*
 * Checks a JSON release document for a newer version of the program and replaces the installed one
 * with it. The factory validates the settings once and builds the HTTPS service. From then on a
 * check fetches and parses the document, and hands out an Update only when its version beats the
 * running one. The caller passes that Update back for the download, which goes through signature
 * verification before it reaches the installer. Failures travel as error texts in std::expected.
 */
#include "updater/service.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "updater/package.hpp"
#include "updater/signature.hpp"
#include "updater/version.hpp"

namespace quelt::updater {
namespace {

// Upper bounds for the two fetches: 1 << 20 is 1,048,576 bytes for the document, 1 << 30 is
// 1,073,741,824 bytes for the package, whose whole body is held in memory for verification.
constexpr std::uint64_t max_document_bytes = std::uint64_t{1} << 20;
constexpr std::uint64_t max_package_bytes = std::uint64_t{1} << 30;

class HttpUpdater final : public UpdaterService {
 public:
  HttpUpdater(UpdaterSettings settings, PublicKey key, Version current,
              std::filesystem::path install_folder, std::chrono::seconds timeout)
      : settings_(std::move(settings)),
        key_(key),
        current_(std::move(current)),
        install_folder_(std::move(install_folder)),
        timeout_(timeout) {}

  // An empty optional is a successful answer meaning there is nothing to offer, so callers must
  // tell it apart from the error case.
  std::expected<std::optional<Update>, std::string> check() override {
    auto body =
        fetch(endpoint_url(settings_.host),
              {.timeout = timeout_, .max_bytes = max_document_bytes, .ca_file = settings_.ca_file});
    if (!body) return std::unexpected(body.error());
    // The body is passed with its length, as it need not end in a zero byte. parse_release copies
    // the texts it keeps, so the Update does not depend on the body.
    auto release =
        parse_release(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (!release) return std::unexpected(release.error());
    if (!is_newer(release->version, current_)) return std::optional<Update>();
    // The time limit travels inside the Update: download_and_install reads it from there and not
    // from timeout_, so a change made to the Update in between takes effect.
    release->download_timeout = timeout_;
    return std::optional<Update>(std::move(*release));
  }

  std::expected<void, std::string> download_and_install(const Update& update,
                                                        const ChunkFn& on_chunk) override {
    auto package = fetch(update.url,
                         {.timeout = update.download_timeout,
                          .max_bytes = max_package_bytes,
                          .ca_file = settings_.ca_file},
                         on_chunk);
    if (!package) return std::unexpected(package.error());
    // Must stay ahead of install_package, which is given no signature to check. Passing
    // update.version ties the package to the version the document announced, so a validly signed
    // package of another release is refused.
    if (auto verified = verify_release(*package, update.signature, key_, update.version);
        !verified) {
      return std::unexpected(verified.error());
    }
    auto installed = install_package(*package, install_folder_);
    if (!installed) return std::unexpected(installed.error().text());
    // The new program is in place: the restart follows, and the user learns what went wrong.
    if (installed->warning) std::cerr << fmt::format("warning: {}\n", *installed->warning);
    return {};
  }

 private:
  // Set by the constructor and not written afterwards; what a check found lives only in the Update
  // it returns.
  UpdaterSettings settings_;
  PublicKey key_;
  Version current_;
  std::filesystem::path install_folder_;
  std::chrono::seconds timeout_;
};

// Admits ASCII letters, digits and the listed punctuation whatever the locale. A slash, '@', '?',
// '#' or space is refused, so the setting cannot reach into the path that endpoint_url appends; a
// port such as ":8443" passes.
bool is_host_name(std::string_view host) {
  return !host.empty() && std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(".-:[]").find(c) != std::string_view::npos;
  });
}

std::unexpected<std::string> bad_document(std::string_view why) {
  return std::unexpected(fmt::format("the release document is not valid: {}", why));
}

}  // namespace

std::expected<Update, std::string> parse_release(std::string_view document) {
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line turns into an error text.
  const auto json = nlohmann::json::parse(document, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return bad_document("it is not a JSON object");
  // A member of the wrong type counts as missing: a numeric "notes" gives no notes, while a
  // numeric "version" makes the document invalid.
  const auto text_at = [](const nlohmann::json& object,
                          const char* key) -> std::optional<std::string> {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Update update;
  auto version = text_at(json, "version");
  if (!version) return bad_document("\"version\" is missing");
  // Parsed only as a check. The text itself is kept, because verify_release compares it character
  // by character with the signed version.
  if (!parse_version(*version))
    return bad_document(fmt::format("\"{}\" is not a version", *version));
  update.version = std::move(*version);
  update.notes = text_at(json, "notes");
  update.pub_date = text_at(json, "pub_date");
  const auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object())
    return bad_document("\"platforms\" is missing");
  const auto platform = platforms->find(platform_key);
  // Reported apart from the invalid-document errors, since a release may well be published without
  // a package for this platform.
  if (platform == platforms->end() || !platform->is_object()) {
    return std::unexpected(fmt::format("the release has no package for {}", platform_key));
  }
  auto url = text_at(*platform, "url");
  auto signature = text_at(*platform, "signature");
  if (!url || !signature) return bad_document("the package has no \"url\" or \"signature\"");
  update.url = std::move(*url);
  update.signature = std::move(*signature);
  return update;
}

std::expected<std::shared_ptr<UpdaterService>, std::string> make_http_updater(
    const UpdaterSettings& settings, std::string_view current_version,
    std::filesystem::path install_folder, std::chrono::seconds request_timeout) {
  // Tested first, so that an empty host gives not_configured_text and not the host name error.
  if (!is_configured(settings)) return std::unexpected(std::string(not_configured_text));
  if (!is_host_name(settings.host)) {
    return std::unexpected(
        fmt::format("the configured update host {} is not a host name", settings.host));
  }
  // Reading the key here makes a bad key fail before any request is sent, rather than after a
  // download.
  auto key = parse_public_key(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  auto current = parse_version(current_version);
  if (!current)
    return std::unexpected(fmt::format("the running version {} is not a version", current_version));
  return std::make_shared<HttpUpdater>(settings, *key, std::move(*current),
                                       std::move(install_folder), request_timeout);
}

std::string endpoint_url(std::string_view host) {
  return fmt::format("https://{}/updates/qc/latest.json", host);
}

bool is_configured(const UpdaterSettings& settings) {
  return !settings.host.empty() && !settings.pubkey.empty();
}

UpdaterSettings build_settings() {
  return UpdaterSettings{.host = QUELT_UPDATE_HOST, .pubkey = QUELT_UPDATE_PUBKEY, .ca_file = {}};
}

bool build_is_configured() {
  // Computed at the first call and kept; the inputs are build constants, so the answer cannot
  // change while the program runs.
  static const bool configured = is_configured(build_settings());
  return configured;
}

}  // namespace quelt::updater
