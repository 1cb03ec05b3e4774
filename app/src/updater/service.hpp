// The updater service: reads the release document of the configured host, keeps a release
// only when it is newer than the running version, and downloads, verifies and installs it.
// The update commands reach it through `UpdaterService`, so tests can give a fake.
//
// The release document (JSON): {"version", "notes", "pub_date" (RFC 3339), "platforms":
// {"linux-x86_64": {"url", "signature"}}}, the signature being the Base64 of the package's
// signature file; the platform's key is this build's (see platform_key). It lives at
// https://{host}/updates/qc/latest.json; only the host is a setting.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "updater/fetch.hpp"

namespace quelt::updater {

inline constexpr std::string_view not_configured_text = "updates are not configured for this build";
// "linux-" and the processor the build is for, as in the release packages' file names.
inline constexpr std::string_view platform_key = QUELT_PLATFORM_KEY;

inline constexpr std::chrono::seconds check_timeout{30};
inline constexpr std::chrono::seconds download_timeout{900};

// A release offered by the endpoint.
struct Update {
  std::string version;
  std::optional<std::string> notes{};
  std::optional<std::string> pub_date{};  // as published
  std::string url{};                      // the package
  std::string signature{};                // Base64 of its signature file
  std::chrono::seconds download_timeout{check_timeout};
};

class UpdaterService {
 public:
  virtual ~UpdaterService() = default;
  // The newest release when it is newer than the running version; nothing otherwise.
  virtual std::expected<std::optional<Update>, std::string> check() = 0;
  // Downloads the package (one `on_chunk` per received chunk), verifies its signature and
  // installs it. An error text when any step fails; nothing is installed then.
  virtual std::expected<void, std::string> download_and_install(const Update& update,
                                                                const ChunkFn& on_chunk) = 0;
};

// Builds the service for one command with its request time limit.
using UpdaterFactory = std::function<std::expected<std::shared_ptr<UpdaterService>, std::string>(
    std::chrono::seconds request_timeout)>;

struct UpdaterSettings {
  std::string host{};    // the update host, with a port when it is not 443
  std::string pubkey{};  // Base64 of the public-key file
  // Trusted certificate authorities in place of the system's: set by tests only.
  std::optional<std::filesystem::path> ca_file{};
};

// The settings this build was configured with (QUELT_UPDATE_HOST, QUELT_UPDATE_PUBKEY).
UpdaterSettings build_settings();

// Whether `settings` name both an update host and a key. A build without them does not update
// itself (its updates come with its package): `update_check` answers not_configured_text, and the
// page offers no check.
bool is_configured(const UpdaterSettings& settings);
// Whether this build was configured with both (`is_configured(build_settings())`, settled once).
bool build_is_configured();

// The release document's URL on `host`.
std::string endpoint_url(std::string_view host);

// The service over HTTPS for the program running from `install_folder` at `current_version`.
// Refuses unset settings (not_configured_text), a host that is not a host name (letters, digits,
// '.', '-', an IPv6 address in brackets, a port after ':') and a key that does not read.
std::expected<std::shared_ptr<UpdaterService>, std::string> make_http_updater(
    const UpdaterSettings& settings, std::string_view current_version,
    std::filesystem::path install_folder, std::chrono::seconds request_timeout);

// The release of the document for this platform, whatever its version.
std::expected<Update, std::string> parse_release(std::string_view document);

}  // namespace quelt::updater
