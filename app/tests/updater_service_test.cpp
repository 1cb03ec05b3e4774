// The updater service against a loopback HTTPS server: a certificate, signing keys and release
// packages made at test time with the tools users have (openssl, minisign, tar), the server's
// certificate trusted through the test-only authority setting. A newer release is found,
// downloaded and installed into a temporary install folder; every refused release leaves the
// installed program as it was.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base64/base64.hpp"
#include "json/json.hpp"
#include "serve/accept_loop.hpp"
#include "support/programs.hpp"
#include "support/temp_dir.hpp"
#include "updater/package.hpp"
#include "updater/service.hpp"
#include "updater/signature.hpp"
#include "updater/version.hpp"

namespace quelt::updater {
namespace {

namespace fs = std::filesystem;

using test::read_text;

// Settings and release documents carry the Base64 of a whole minisign file, comment lines
// included, so the text is encoded byte for byte as it was read.
std::string base64_of(const std::string& text) {
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Expects the program path and at least one argument, since a failure names `argv[1]`. The
// assertion returns from this function alone, so a caller carries on after a failed tool.
void run(const std::vector<std::string>& argv) {
  ASSERT_EQ(test::run_program(argv), 0) << argv[1];
}

// The tools, the keys, the server and the packages, made once for the suite.
class Releases {
 public:
  // The order matters: the certificate files must exist before the server loads them, the handlers
  // are set before serving starts, and the port is bound before any URL is built. With a tool
  // missing it returns early, leaving `server_` null and `port_` 0; the fixture then skips its
  // tests.
  Releases() {
    for (const char* tool : {"openssl", "minisign", "tar"}) {
      if (test::find_on_path(tool).empty()) {
        missing_ = tool;
        return;
      }
    }
    const fs::path openssl = test::find_on_path("openssl");
    run({openssl.string(), "req", "-x509", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (dir_ / "key.pem").string(), "-out",
         (dir_ / "cert.pem").string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1"});
    // The settings carry the public half of "trusted"; "other" signs a release that must be
    // refused although its signature is well formed.
    make_keys("trusted");
    make_keys("other");
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(),
                                                   (dir_ / "key.pem").c_str());
    server_->Get(R"(/updates/qc/(.+))",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   // Handlers run on the server's threads while the test thread may be storing
                   // files, so both sides take the lock.
                   const std::lock_guard hold(mutex_);
                   // `find` rather than `[]`, so that asking for an unknown name answers 404 and
                   // adds no empty entry.
                   const auto found = files_.find(request.matches[1]);
                   if (found == files_.end()) {
                     response.status = 404;
                     return;
                   }
                   response.set_content(found->second, "application/octet-stream");
                 });
    // Announces 100 bytes more than it sends, then closes.
    server_->Get("/truncated", [this](const httplib::Request&, httplib::Response& response) {
      // Reads whatever was last stored under this name, so a test has to call `good_package`
      // before using this route.
      const std::string body = file("good.tar.gz");
      response.set_content_provider(
          body.size() + 100, "application/gzip",
          [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // The first call sends the whole body from offset 0. As 100 bytes are still owed,
            // httplib calls again with the offset at the body's size, and returning false ends the
            // response there.
            if (offset >= body.size()) return false;
            sink.write(body.data() + offset, body.size() - offset);
            return true;
          });
    });
    server_->Get("/to-http", [this](const httplib::Request&, httplib::Response& response) {
      // `port_` is read when a request comes in, after the bind below has set it.
      response.set_redirect(fmt::format("http://127.0.0.1:{}/updates/qc/good.tar.gz", port_));
    });
    // The system picks a free port, so parallel runs do not collide. Binding before the thread
    // starts means `port_` is final before a request can arrive.
    port_ = server_->bind_to_any_port("127.0.0.1");
    serving_ = std::make_unique<serve::ServingThread>(*server_);
  }

  const std::string& missing() const { return missing_; }
  // `path` must begin with a slash, as it follows the port directly.
  std::string url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", port_, path);
  }
  // A configuration that works: the host has no scheme, and `ca_file` makes the self-signed
  // certificate its own authority. Tests of refused settings copy this and change one field.
  UpdaterSettings settings() const {
    return {.host = fmt::format("127.0.0.1:{}", port_),
            .pubkey = base64_of(read_text(dir_ / "trusted.pub")),
            .ca_file = dir_ / "cert.pem"};
  }
  // Replaces an earlier body of the same name, which lets `publish` swap `latest.json` from case
  // to case.
  void put(const std::string& name, std::string body) {
    const std::lock_guard hold(mutex_);
    files_[name] = std::move(body);
  }
  // Returns a copy, so the text stays valid after the lock is released. An unknown name gives an
  // empty string.
  std::string file(const std::string& name) {
    const std::lock_guard hold(mutex_);
    return files_[name];
  }

  // Packs `folder` (with tar's own extra arguments) as updates/qc/<name> and returns its path.
  fs::path pack(const std::string& name, const fs::path& folder,
                std::vector<std::string> extra = {}) {
    const fs::path out = dir_ / name;
    std::vector<std::string> argv = {test::find_on_path("tar").string(), "-czf", out.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // Packing "." from inside the folder gives member names such as `./bin/quelt-qc-gui`. The
    // `--transform` patterns of the refused packages rely on that leading dot.
    argv.insert(argv.end(), {"-C", folder.string(), "."});
    run(argv);
    put(name, read_text(out));
    return out;
  }
  // The Base64 signature file of `package` by `key` with that trusted comment.
  std::string sign(const fs::path& package, const std::string& key, const std::string& comment) {
    // The name holds both package and key, so signatures of one package by two keys do not share a
    // file. Signing again with the same key reuses the path, which is why the old file is removed
    // and the result is returned as text.
    const fs::path signature = dir_ / (package.filename().string() + "." + key + ".minisig");
    fs::remove(signature);
    // `-t` sets the trusted comment, which minisign signs along with the signature. The version in
    // it therefore cannot be changed without the secret key.
    run({test::find_on_path("minisign").string(), "-S", "-s", (dir_ / (key + ".key")).string(),
         "-m", package.string(), "-x", signature.string(), "-t", comment});
    return base64_of(read_text(signature));
  }
  fs::path dir() const { return dir_.path(); }

 private:
  void make_keys(const std::string& name) {
    // `-W` makes a key without a password, so neither this call nor later signing waits for a
    // prompt.
    run({test::find_on_path("minisign").string(), "-G", "-W", "-f", "-p",
         (dir_ / (name + ".pub")).string(), "-s", (dir_ / (name + ".key")).string()});
  }

  // The first tool not found on PATH; empty when the constructor ran to its end.
  std::string missing_;
  test::TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  // Guards `files_`, which the test thread writes and the server's handlers read.
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  // Last, so that serving ends before what the handlers read goes.
  std::unique_ptr<serve::ServingThread> serving_;
};

// An install folder of the running version: bin/quelt-qc-gui saying "old".
fs::path make_install(const fs::path& root, std::string_view says) {
  // Also builds the folders that become release packages, so both have the same layout. `says`
  // goes into the program and the version file alike, which lets a test tell the installed release
  // by reading either one.
  fs::create_directories(root / "bin");
  fs::create_directories(root / "share" / "quelt-qc");
  std::ofstream(root / "bin" / "quelt-qc-gui") << "#!/bin/sh\necho " << says << "\n";
  // Replaces the whole mode, giving 0710, because a file made by a stream is not executable. tar
  // records this mode, and the install test checks that the owner's execute bit survives.
  fs::permissions(root / "bin" / "quelt-qc-gui", fs::perms::owner_all | fs::perms::group_exec);
  std::ofstream(root / "share" / "quelt-qc" / "version") << says;
  return root;
}

// The server, keys and stored packages live for the whole suite, while `temp_` and `install_` are
// new for each test. A stored `latest.json` outlasts the test that wrote it, so a test that
// depends on the document publishes its own.
class UpdaterService_ : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { releases_ = new Releases(); }
  static void TearDownTestSuite() {
    delete releases_;
    releases_ = nullptr;
  }
  void SetUp() override {
    // A skip in `SetUp` keeps the test body from running, so no test reaches the server that was
    // never made.
    if (!releases_->missing().empty()) GTEST_SKIP() << releases_->missing() << " is not installed";
    install_ = make_install(temp_ / "quelt-qc", "old");
  }

  std::shared_ptr<UpdaterService> service(UpdaterSettings settings,
                                          std::string_view running = "1.0.15") {
    auto made = make_http_updater(settings, running, install_, std::chrono::seconds(30));
    // The message is built only when the check fails, so `error()` is not read from a result that
    // holds a value.
    EXPECT_TRUE(made) << made.error();
    return made ? *made : nullptr;
  }
  std::shared_ptr<UpdaterService> service() { return service(releases_->settings()); }

  // A release document for updates/qc/<package> signed by `key` with `comment`.
  void publish(const std::string& version, const std::string& url, const std::string& signature) {
    // Offers the release for `platform_key` alone. The version is stated here without a signature,
    // so it has to agree with the one in the signature's trusted comment.
    releases_->put(
        "latest.json",
        json::Json{{"version", version},
                   {"notes", "Faster checks"},
                   {"pub_date", "2026-03-09T10:00:00+01:00"},
                   {"platforms", {{platform_key, {{"url", url}, {"signature", signature}}}}}}
            .dump());
  }
  fs::path good_package() {
    // The source folder stays in `temp_` after packing, so tests that list `temp_` must count
    // "new" among the entries.
    const fs::path folder = make_install(temp_ / "new", "new");
    return releases_->pack("good.tar.gz", folder);
  }
  std::string installed_says() { return read_text(install_ / "share" / "quelt-qc" / "version"); }

  // Made before the first test and deleted after the last, as starting the server and making keys
  // for each test would repeat slow work.
  static Releases* releases_;
  test::TempDir temp_;
  fs::path install_;
};
Releases* UpdaterService_::releases_ = nullptr;

TEST_F(UpdaterService_, ANewerReleaseIsFoundDownloadedVerifiedAndInstalled) {
  const fs::path package = good_package();
  // The trusted comment holds tab-separated fields, and its `version` equals the announced one, as
  // an install requires.
  publish("1.0.16", releases_->url("/updates/qc/good.tar.gz"),
          releases_->sign(package, "trusted", "timestamp:1773046800\tversion:1.0.16"));
  const auto updater = service();
  auto found = updater->check();
  ASSERT_TRUE(found) << found.error();
  // Two layers: the outer result says that the check itself worked, the inner one that it found a
  // newer release.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "1.0.16");
  EXPECT_EQ((*found)->notes, "Faster checks");
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
  auto installed = updater->download_and_install(
      **found, [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        // Each call gives the size of its own chunk, not a running total, so the sum must come to
        // the package's size. The total is the same announcement each time, and the last one is
        // kept.
        received += chunk;
        announced = total;
      });
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(received, fs::file_size(package));
  EXPECT_EQ(announced, fs::file_size(package));
  EXPECT_EQ(installed_says(), "new");
  EXPECT_EQ(read_text(install_ / "bin" / "quelt-qc-gui"), "#!/bin/sh\necho new\n");
  EXPECT_NE(fs::status(install_ / "bin" / "quelt-qc-gui").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  // Nothing is left beside the install folder.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(temp_.path()))
    beside.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::ranges::sort(beside);
  EXPECT_EQ(beside, (std::vector<std::string>{"new", "quelt-qc"}));
}

// What a maker publishes: the package of scripts/package (from the folder the `package.update`
// test names) with the document and signature of scripts/release, installed over an older
// program, which then runs.
TEST_F(UpdaterService_, AReleaseMadeByTheScriptsInstallsAndRuns) {
  const char* packages = std::getenv("QUELT_PACKAGE_DIR");
  if (packages == nullptr) GTEST_SKIP() << "no packages: the package.update test names them";
  fs::path package;
  for (const auto& entry : fs::directory_iterator(packages)) {
    // `extension()` gives only the last part, so `name.tar.gz` yields ".gz". The path stays empty
    // when nothing matches, which the assertion below catches.
    if (entry.path().extension() == ".gz") package = entry.path();
  }
  ASSERT_FALSE(package.empty()) << "no tar.gz in " << packages;
  const fs::path release = temp_ / "release";
  fs::create_directory(release);
  fs::copy_file(package, release / package.filename());
  const std::string host = releases_->settings().host;
  // The script signs with the suite's trusted key and writes URLs for the loopback host and port,
  // so its document can be served here unchanged.
  run({QUELT_RELEASE_SCRIPT, (releases_->dir() / "trusted.key").string(), host, release.string()});
  const auto document = nlohmann::json::parse(read_text(release / "latest.json"));
  EXPECT_EQ(document["platforms"][std::string(platform_key)]["url"].get<std::string>(),
            fmt::format("https://{}/updates/qc/{}", host, package.filename().string()));
  releases_->put("latest.json", document.dump());
  // Stored under the file name that the document's URL ends in; any other name would answer 404.
  releases_->put(package.filename(), read_text(package));

  // Runs as 1.0.14, so the packaged version must be above that to be offered.
  const auto updater = service(releases_->settings(), "1.0.14");
  auto found = updater->check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, document["version"].get<std::string>());
  auto installed = updater->download_and_install(**found, [](std::uint64_t, auto) {});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(fs::exists(install_ / "share" / "metainfo" / "com.parvine.quelt.qc.metainfo.xml"));
  EXPECT_EQ(test::run_program({(install_ / "bin" / "quelt-qc-gui").string(), "--invoke",
                               "path_is_dir", R"({"path":"/"})"}),
            0);
}

TEST_F(UpdaterService_, TheSameOrAnOlderVersionIsNotOffered) {
  // Covers an equal version, a lower patch, a pre-release of the running version, which ranks
  // below it, and a lower major version. Each check succeeds with nothing found, and the signature
  // "x" does not turn that into an error.
  for (const char* version : {"1.0.15", "1.0.14", "1.0.15-rc.1", "0.9.99"}) {
    publish(version, releases_->url("/updates/qc/good.tar.gz"), "x");
    auto found = service()->check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << version;
  }
}

TEST_F(UpdaterService_, RefusedReleasesLeaveTheInstalledProgram) {
  const fs::path package = good_package();
  const fs::path evil = make_install(temp_ / "evil", "evil");
  // The link exists only while `link.tar.gz` is packed. It is removed before the next two
  // packages, so those can be refused only for their member names.
  fs::create_symlink("/etc", evil / "share" / "out");
  const fs::path parent_link = releases_->pack("link.tar.gz", evil);
  fs::remove(evil / "share" / "out");
  // The transform turns `./bin/quelt-qc-gui` into `../escaped/bin/quelt-qc-gui`. Without `-P`, tar
  // would strip the leading `../` and the package would be harmless.
  const fs::path dotdot =
      releases_->pack("dotdot.tar.gz", evil, {"-P", "--transform=s,^\\.,../escaped,"});
  // Here `./bin` becomes the full path of `abs/bin` under `temp_`, and `-P` keeps the leading
  // slash.
  const fs::path absolute =
      releases_->pack("absolute.tar.gz", evil,
                      {"-P", fmt::format("--transform=s,^\\.,{},", (temp_ / "abs").string())});
  const std::string v16 = "timestamp:1\tversion:1.0.16";
  struct Case {
    std::string name;
    std::string url;
    std::string signature;
    std::string error;  // the whole text, or a part of it
  };
  // The packages with bad members are signed correctly by the trusted key, so their refusal must
  // come from looking at the contents. "Signature of another file" pairs the signature of
  // `good.tar.gz` with a different package that is itself served without trouble.
  const std::vector<Case> cases = {
      {"another key", "/updates/qc/good.tar.gz", releases_->sign(package, "other", v16),
       "The update signature could not be verified: it was made with another key"},
      {"no signed version", "/updates/qc/good.tar.gz",
       releases_->sign(package, "trusted", "timestamp:1\tfile:good.tar.gz"),
       std::string(unsigned_version_text)},
      {"another signed version", "/updates/qc/good.tar.gz",
       releases_->sign(package, "trusted", "version:1.0.17"),
       "The update was signed for version 1.0.17 but the update endpoint announced version "
       "1.0.16. The endpoint response may have been tampered with to force installing a "
       "different release."},
      {"signature of another file", "/updates/qc/dotdot.tar.gz",
       releases_->sign(package, "trusted", v16), "does not match the download"},
      {"truncated", "/truncated", releases_->sign(package, "trusted", v16), "failed"},
      {"redirect to http", "/to-http", releases_->sign(package, "trusted", v16), "http"},
      {"missing", "/updates/qc/none.tar.gz", releases_->sign(package, "trusted", v16),
       "Download request failed with status: 404"},
      {"dot-dot members", "/updates/qc/dotdot.tar.gz", releases_->sign(dotdot, "trusted", v16),
       "leaves the folder"},
      {"absolute members", "/updates/qc/absolute.tar.gz", releases_->sign(absolute, "trusted", v16),
       "leaves the folder"},
      {"link out of the folder", "/updates/qc/link.tar.gz",
       releases_->sign(parent_link, "trusted", v16), "points out of the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.0.16", releases_->url(c.url), c.signature);
    const auto updater = service();
    auto found = updater->check();
    // The check accepts each of these documents; the refusal has to come from the download or the
    // install.
    ASSERT_TRUE(found && *found);
    auto installed = updater->download_and_install(**found, [](std::uint64_t, auto) {});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    EXPECT_EQ(installed_says(), "old");
    // `../escaped` would land here if the package were unpacked in a folder directly under
    // `temp_`, and `abs` is where the absolute names point.
    EXPECT_FALSE(fs::exists(temp_ / "escaped"));
    EXPECT_FALSE(fs::exists(temp_ / "abs"));
  }
  // No staging folder is left behind.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(temp_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // quelt-qc, new, evil
}

// A failure while a chunk is taken (memory running out, a chunk function that throws) ends the
// download there with its own text; nothing is thrown through libcurl, nothing is installed.
TEST_F(UpdaterService_, AFailureWhileAChunkIsTakenEndsTheDownloadWithItsError) {
  const fs::path package = good_package();
  const std::string url = releases_->url("/updates/qc/good.tar.gz");
  publish("1.0.16", url, releases_->sign(package, "trusted", "version:1.0.16"));
  // One failure derives from `std::exception` and is reported by its `what()` text; the other is a
  // plain int, which has no text and needs the fixed wording.
  const struct {
    const char* name;
    std::function<void()> fail;
    const char* error;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"not an exception class", [] { throw 7; }, "an exception of unknown type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto updater = service();
    auto found = updater->check();
    ASSERT_TRUE(found && *found);
    int chunks = 0;
    auto installed = updater->download_and_install(**found, [&](std::uint64_t, auto) {
      ++chunks;
      c.fail();
    });
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), fmt::format("download of {} failed: {}", url, c.error));
    // The first chunk's failure must stop the transfer, so the function is not called a second
    // time.
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(installed_says(), "old");
  }
}

TEST_F(UpdaterService_, AnInstallFolderWithOtherProgramsIsNotReplaced) {
  const fs::path package = good_package();
  // The release is valid and correctly signed; this one extra program is all that sets the case
  // apart from a successful install.
  std::ofstream(install_ / "bin" / "other-tool") << "x";
  publish("1.0.16", releases_->url("/updates/qc/good.tar.gz"),
          releases_->sign(package, "trusted", "version:1.0.16"));
  const auto updater = service();
  auto found = updater->check();
  ASSERT_TRUE(found && *found);
  auto installed = updater->download_and_install(**found, [](std::uint64_t, auto) {});
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("bin/other-tool, which is not part of QUELT QC"),
            std::string::npos)
      << installed.error();
  EXPECT_EQ(installed_says(), "old");
}

TEST_F(UpdaterService_, AnUnwritableInstallFolderFailsWithTheSystemText) {
  // Root passes permission checks, so the install would not fail as the test expects.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path package = good_package();
  publish("1.0.16", releases_->url("/updates/qc/good.tar.gz"),
          releases_->sign(package, "trusted", "version:1.0.16"));
  const auto updater = service();
  auto found = updater->check();
  ASSERT_TRUE(found && *found);
  // Mode 0500 on the parent folder: entries can be read but none can be created or renamed beside
  // the install folder, which itself stays writable.
  fs::permissions(temp_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto installed = updater->download_and_install(**found, [](std::uint64_t, auto) {});
  // Restored before the assertions, because a failing one leaves the test at once and the
  // temporary folder could then not be removed.
  fs::permissions(temp_.path(), fs::perms::owner_all);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("(os error 13)"), std::string::npos) << installed.error();
  EXPECT_EQ(installed_says(), "old");
}

TEST_F(UpdaterService_, SettingsThatCannotServeAreRefused) {
  UpdaterSettings url = releases_->settings();
  url.host = "https://127.0.0.1";
  UpdaterSettings unset = releases_->settings();
  unset.pubkey.clear();
  UpdaterSettings bad_key = releases_->settings();
  bad_key.pubkey = "not a key";
  // Each entry breaks one field of working settings, and the refusal comes from
  // `make_http_updater` itself, before any check is made. "not a key" fails as Base64 because of
  // its spaces.
  const std::pair<UpdaterSettings, std::string> cases[] = {
      {url, "the configured update host https://127.0.0.1 is not a host name"},
      {unset, std::string(not_configured_text)},
      {bad_key, "the update public key is not Base64"},
  };
  for (const auto& [settings, text] : cases) {
    auto made = make_http_updater(settings, "1.0.15", install_, std::chrono::seconds(30));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), text);
  }
}

TEST_F(UpdaterService_, TheSystemAuthoritiesDoNotTrustTheTestServer) {
  UpdaterSettings settings = releases_->settings();
  // Without the test authority the self-signed certificate has no trusted issuer, so the check
  // fails while connecting and no document needs publishing.
  settings.ca_file.reset();
  auto found = service(settings)->check();
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("certificate"), std::string::npos) << found.error();
}

TEST(Versions, PrecedenceAndStrictReading) {
  const auto running = parse_version("1.0.15").value();
  // Build metadata does not count, so `1.0.15+build.7` equals the running version. `1.0.16-alpha`
  // is newer because its numbers decide before the pre-release part does. Malformed text, such as
  // a leading zero, a "v", a space or an empty pre-release, is never newer and raises no error.
  const std::pair<const char*, bool> newer[] = {
      {"1.0.16", true},  {"1.1.0", true},        {"2.0.0-rc.1", true},   {"1.0.15+build.7", false},
      {"1.0.15", false}, {"1.0.16-alpha", true}, {"1.0.15-rc.1", false}, {"01.0.16", false},
      {"1.0", false},    {"v1.0.16", false},     {" 1.0.16", false},     {"1.0.16-", false},
  };
  for (const auto& [text, want] : newer)
    EXPECT_EQ(is_newer(text, running), want) << text;
  // Numeric parts compare as numbers, so beta.2 comes before beta.11; a number ranks below a word,
  // a shorter list below its extension, and the plain release above all its pre-releases.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(compare(*parse_version(ascending[i]), *parse_version(ascending[i + 1])),
              std::strong_ordering::less)
        << ascending[i];
  }
}

}  // namespace
}  // namespace quelt::updater
