/*
 * Downloads one HTTPS body into memory with a blocking libcurl transfer. The request's state sits
 * in a Transfer on the stack of fetch, which libcurl hands back to the write callback with each
 * chunk. The callback checks the size limits, stores the bytes and then tells the caller's chunk
 * function; when it stops the transfer it leaves the reason in that state. Once libcurl returns,
 * the reason is looked at first, then libcurl's own result, the status and the length.
 */
#include "updater/fetch.hpp"

#include <exception>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace quelt::updater {
namespace {

// Borrows the handle, the options and the chunk function, which must all outlive
// curl_easy_perform; only the body and the two failure fields are its own.
struct Transfer {
  CURL* handle = nullptr;
  const FetchOptions* options = nullptr;
  const ChunkFn* on_chunk = nullptr;
  std::vector<std::uint8_t> body{};
  std::optional<std::string> refusal{};  // why the write callback stopped the transfer
  // What the write callback met while it took a chunk (memory for the body ran out, the chunk
  // function threw): kept here, because nothing may be thrown through libcurl's C frames.
  std::exception_ptr failure{};
};

// libcurl reports -1 when the length is unknown, which becomes no value here.
std::optional<std::uint64_t> announced_length(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

// Both limits are checked before anything is stored: with 100 bytes announced and 90 held, a chunk
// of 20 makes 110 and is refused whole. A body of exactly max_bytes passes. Returning 0 for a
// non-empty chunk makes libcurl end the transfer with a write error.
std::size_t take_chunk(Transfer& transfer, const char* data, std::size_t length) {
  const auto total = announced_length(transfer.handle);
  const std::uint64_t received = transfer.body.size() + length;
  if (total && received > *total) {
    transfer.refusal = "the download is larger than its announced size";
    return 0;
  }
  if (received > transfer.options->max_bytes) {
    transfer.refusal =
        fmt::format("the download is larger than {} bytes", transfer.options->max_bytes);
    return 0;
  }
  transfer.body.insert(transfer.body.end(), data, data + length);
  if (*transfer.on_chunk) (*transfer.on_chunk)(length, total);
  return length;
}

// libcurl's write callback: a failure ends the transfer and is reported once libcurl returns.
std::size_t write_chunk(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    return take_chunk(transfer, data, size * count);
  } catch (...) {
    transfer.failure = std::current_exception();
    // Unlike 0, an error even for the empty chunk of an empty body.
    return CURL_WRITEFUNC_ERROR;
  }
}

// The text of a failure the write callback kept.
std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

// Concurrent first downloads wait here until the one global initialisation is done.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  const char first = url[scheme.size()];
  return first != '/' && first != '?' && first != '#';
}

std::expected<std::vector<std::uint8_t>, std::string> fetch(const std::string& url,
                                                            const FetchOptions& options,
                                                            const ChunkFn& on_chunk) {
  if (!is_https_url(url)) return std::unexpected(fmt::format("refused a non-HTTPS URL: {}", url));
  init_once();
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                   curl_easy_cleanup);
  if (!handle) return std::unexpected("could not start a download");
  Transfer transfer{.handle = handle.get(), .options = &options, .on_chunk = &on_chunk};
  char message[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // The check on the first URL does not see redirect targets, so libcurl has to hold them to HTTPS
  // itself.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "quelt-qc-gui");
  if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_chunk);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  const CURLcode result = curl_easy_perform(h);
  // Both kept reasons come before the result code, which would only show a generic write error for
  // a transfer the callback stopped.
  if (transfer.failure) {
    return std::unexpected(
        fmt::format("download of {} failed: {}", url, failure_text(transfer.failure)));
  }
  if (transfer.refusal) return std::unexpected(*transfer.refusal);
  if (result != CURLE_OK) {
    const std::string detail = message[0] != '\0' ? message : curl_easy_strerror(result);
    return std::unexpected(fmt::format("download of {} failed: {}", url, detail));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Reached only after the whole body was taken, so the chunk function has also been called for
  // the body of an error answer.
  if (status != 200) {
    return std::unexpected(fmt::format("Download request failed with status: {}", status));
  }
  if (const auto total = announced_length(h); total && *total != transfer.body.size()) {
    return std::unexpected("the download is shorter than its announced size");
  }
  return std::move(transfer.body);
}

}  // namespace quelt::updater
