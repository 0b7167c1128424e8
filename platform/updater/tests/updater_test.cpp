// The whole facility against a local HTTPS server: check, download, verify
// and install, with releases signed by the real minisign tool.
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "support.h"
#include "tree.h"
#include "updater/transport.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MinisignKey;
using testing::TarEntry;

// How a test release is made and served.
struct Release {
  std::string version = "0.1.5";
  std::optional<std::string> comment = std::nullopt;  // default: "version:<version>"
  const MinisignKey* key = nullptr;    // default: the configured key
  bool legacy = false;
  bool tamper = false;          // serve other bytes than were signed
  std::string route = "files";  // how the archive is served
  std::optional<std::string> archive_url = std::nullopt;  // in place of the served one
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = testing::make_pki(dir_.path(), "server", "IP:127.0.0.1,DNS:localhost");
    fs::create_directories(root());
    server_ = std::make_unique<testing::HttpsServer>(root(), pki_);
    key_ = testing::make_minisign_key(dir_.path(), "maker");
    other_ = testing::make_minisign_key(dir_.path(), "other");

    fs::create_directories(app());
    testing::write_text(app() / "tovrel", "0.1.4");
    fs::permissions(app() / "tovrel", fs::perms(0755));
    archive_ = testing::make_tar_gz({
        {TarEntry::File, "tovrel", "0.1.5", 0755},
        {TarEntry::File, "lib/data", std::string(300000, 'd'), 0644},
    });
  }

  fs::path root() const { return dir_.path() / "www"; }
  fs::path app() const { return dir_.path() / "app"; }

  // Writes NAME.tar.gz, signs it, writes NAME.json; the manifest's address.
  std::string publish(const std::string& name, const Release& r) {
    const fs::path archive = root() / (name + ".tar.gz");
    testing::write_bytes(archive, archive_);
    std::string signature = testing::minisign_sign(r.key ? *r.key : key_, archive,
                                                   r.comment.value_or("version:" + r.version), r.legacy);
    if (r.tamper) {
      auto bytes = archive_;
      bytes[bytes.size() / 2] ^= 0x40;
      testing::write_bytes(archive, bytes);
    }
    nlohmann::json manifest = {
        {"version", r.version},
        {"notes", "notes for " + r.version},
        {"pub_date", "2025-01-31T12:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", r.archive_url.value_or(server_->url("/" + r.route + "/" + name + ".tar.gz"))},
            {"signature", signature}}}}},
    };
    testing::write_text(root() / (name + ".json"), manifest.dump(2));
    return server_->url("/files/" + name + ".json");
  }

  Config config(std::vector<std::string> endpoints) const {
    Config c;
    c.endpoints = std::move(endpoints);
    c.pubkey_base64 = key_.base64_of_file();
    c.require_signed_version = true;
    c.current_version = "0.1.4";
    c.target = "linux-x86_64";
    c.ca_file = pki_.ca_cert.string();
    c.install_dir = app();
    c.executable_name = "tovrel";
    c.user_agent = "tovrel-test";
    return c;
  }

  Result<std::optional<Update>> check(const Config& c, std::chrono::milliseconds timeout = 10s) {
    auto updater = UpdaterBuilder(c).timeout(timeout).build();
    if (!updater) return updater.error();
    return updater.value().check();
  }

  // Checks and expects an update; empty when there is none.
  std::optional<Update> expect_update(const Config& c) {
    auto found = check(c);
    EXPECT_TRUE(found.ok()) << found.error().message;
    if (!found.ok() || !found.value()) {
      ADD_FAILURE() << "no update offered";
      return std::nullopt;
    }
    return found.value();
  }

  testing::TempDir dir_;
  testing::Pki pki_;
  std::unique_ptr<testing::HttpsServer> server_;
  MinisignKey key_, other_;
  std::vector<uint8_t> archive_;
};

TEST_F(UpdaterTest, FindsDownloadsVerifiesAndInstallsANewerRelease) {
  auto update = expect_update(config({publish("good", {})}));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "0.1.5");
  EXPECT_EQ(update->current_version, "0.1.4");
  EXPECT_EQ(update->notes, "notes for 0.1.5");
  EXPECT_EQ(update->pub_date, "2025-01-31T12:00:00Z");
  EXPECT_EQ(update->url, server_->url("/files/good.tar.gz"));

  update->set_download_timeout(30s);
  size_t received = 0;
  std::optional<uint64_t> announced;
  int finished = 0;
  auto archive = update->download(
      [&](size_t chunk, std::optional<uint64_t> total) {
        received += chunk;
        announced = total;
      },
      [&] { ++finished; });
  ASSERT_TRUE(archive.ok()) << archive.error().message;
  EXPECT_EQ(archive.value(), archive_);
  EXPECT_EQ(received, archive_.size());
  EXPECT_EQ(announced, archive_.size());
  EXPECT_EQ(finished, 1);

  auto installed = update->install(archive.value());
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  EXPECT_EQ(update->installed_executable(), app() / "tovrel");
  EXPECT_EQ(testing::read_text(app() / "tovrel"), "0.1.5");
  EXPECT_EQ(testing::read_text(app() / "lib" / "data"), std::string(300000, 'd'));
}

TEST_F(UpdaterTest, OnlyANewerVersionCounts) {
  struct Case {
    std::string current;
    std::string announced;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"0.1.4", "0.1.5", true},       {"0.1.4", "0.1.4", false},       {"0.1.4", "0.1.3", false},
      {"0.1.4", "0.2.0", true},       {"0.1.4", "0.1.10", true},       {"0.1.10", "0.1.9", false},
      {"0.1.4", "0.1.5-rc.1", true},  {"0.1.5-rc.1", "0.1.5", true},   {"0.1.5", "0.1.5-rc.1", false},
      {"0.1.5-rc.2", "0.1.5-rc.10", true}, {"0.1.4", "0.1.4+build.7", false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.current + " running, " + c.announced + " offered");
    // 'v' as a char: GCC 12 warns falsely (-Wrestrict) on a one-letter
    // string literal joined to a temporary string.
    Config cfg = config({publish('v' + std::to_string(i), {.version = c.announced})});
    cfg.current_version = c.current;
    auto found = check(cfg);
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(found.value().has_value(), c.offered);
    if (found.value()) {
      EXPECT_EQ(found.value()->version, c.announced);
    }
  }
}

TEST_F(UpdaterTest, DownloadHandsOverOnlyAVerifiedArchive) {
  // The maker's key id with another key's bytes: the ids match, the
  // signature does not.
  auto key_line = [](const MinisignKey& k) {
    std::string file = k.file_text();
    return file.substr(file.find('\n') + 1, 56);
  };
  std::vector<uint8_t> maker(42), stranger(42);
  size_t len;
  ASSERT_EQ(sodium_base642bin(maker.data(), 42, key_line(key_).data(), 56, nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL), 0);
  ASSERT_EQ(sodium_base642bin(stranger.data(), 42, key_line(other_).data(), 56, nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL), 0);
  std::copy(stranger.begin() + 10, stranger.end(), maker.begin() + 10);
  const std::string forged = testing::base64(
      "untrusted comment: forged\n" + testing::base64(std::string(maker.begin(), maker.end())) + "\n");

  struct Case {
    const char* name;
    Release release;
    bool require_signed_version;
    std::string error;  // empty: the archive is handed over
    std::string pubkey = "";  // in place of the maker's
  };
  const std::vector<Case> cases = {
      {"legacy signature", {.legacy = true}, true, ""},
      {"configured key differs, same key id", {}, true, "the release does not match its signature", forged},
      {"signed by another key", {.key = &other_}, true, "the release is signed with another key"},
      {"trusted comment without a version", {.comment = "timestamp:1700000000\tfile:good.tar.gz"}, true,
       "the release's signature does not name its version"},
      {"trusted comment without a version, not required", {.comment = "release"}, false, ""},
      {"trusted comment with another version", {.comment = "timestamp:1700000000\tversion:0.1.6"}, true,
       "the release's signature names version 0.1.6, not 0.1.5"},
      {"tampered archive", {.tamper = true}, true, "the release does not match its signature"},
      {"truncated download", {.route = "truncate"}, true, "the download was cut short"},
      {"missing archive", {.archive_url = server_->url("/status/404")}, true,
       "the download server answered with status 404"},
      {"redirected to https", {.route = "redirect-https"}, true, ""},
      {"redirected to http", {.route = "redirect-http"}, true,
       "the download server redirected to an address that is not https"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    Config cfg = config({publish("r" + std::to_string(i), c.release)});
    cfg.require_signed_version = c.require_signed_version;
    if (!c.pubkey.empty()) cfg.pubkey_base64 = c.pubkey;
    auto update = expect_update(cfg);
    ASSERT_TRUE(update);
    update->set_download_timeout(30s);
    auto archive = update->download();
    if (c.error.empty()) {
      ASSERT_TRUE(archive.ok()) << archive.error().message;
      EXPECT_EQ(archive.value(), archive_);
    } else {
      ASSERT_FALSE(archive.ok());
      EXPECT_NE(archive.error().message.find(c.error), std::string::npos) << archive.error().message;
    }
  }
}

TEST_F(UpdaterTest, ADownloadThatStallsEndsAfterItsTimeout) {
  auto update = expect_update(config({publish("slow", {.route = "stall-after-half"})}));
  ASSERT_TRUE(update);
  update->set_download_timeout(500ms);
  auto archive = update->download();
  ASSERT_FALSE(archive.ok());
  EXPECT_EQ(archive.error().message, "the download took longer than 0.5 s");
}

TEST_F(UpdaterTest, CheckRefusesBadAnswers) {
  testing::write_text(root() / "garbage.json", "<html>502 Bad Gateway</html>");
  nlohmann::json http_archive = {
      {"version", "0.1.5"},
      {"platforms", {{"linux-x86_64", {{"url", "http://127.0.0.1/x.tar.gz"}, {"signature", "s"}}}}}};
  testing::write_text(root() / "http.json", http_archive.dump());
  const std::string http_endpoint =
      "http://127.0.0.1:" + std::to_string(server_->port()) + "/files/garbage.json";

  struct Case {
    const char* name;
    std::string endpoint;
    std::string error;
    // Only the stalling server is meant to run into its limit; the others
    // stay far within theirs, TLS handshakes and redirects on a loaded
    // machine included.
    std::chrono::milliseconds limit = 10s;
  };
  const std::vector<Case> cases = {
      {"garbage manifest", server_->url("/files/garbage.json"), "the release manifest is not valid JSON"},
      {"http archive address", server_->url("/files/http.json"),
       "the release's download address is not an https address"},
      {"server that stalls", server_->url("/stall"), "the update server did not answer within 0.3 s", 300ms},
      {"manifest too large", server_->url("/big"), "the release manifest is larger than 1 MiB"},
      {"server error", server_->url("/status/500"), "the update server answered with status 500"},
      {"no content", server_->url("/status/204"), "the release manifest is not valid JSON"},
      {"endless redirects", server_->url("/loop"), "the update server redirected more than 5 times"},
      {"redirected to http", server_->url("/redirect?to=" + http_endpoint),
       "the update server redirected to an address that is not https"},
      {"nobody listening", "https://127.0.0.1:1/latest.json", "could not reach the update server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = check(config({c.endpoint}), c.limit);
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().message.find(c.error), std::string::npos) << found.error().message;
  }
}

TEST_F(UpdaterTest, ChecksTheServersCertificate) {
  publish("cert", {});
  struct Case {
    const char* name;
    std::string subject_alt_names;
    bool trusted_issuer;
  };
  const std::vector<Case> cases = {
      {"unknown authority", "IP:127.0.0.1,DNS:localhost", false},
      {"other host name", "DNS:other.example", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Pki pki =
        testing::make_pki(dir_.path(), c.trusted_issuer ? "named" : "stranger", c.subject_alt_names,
                          c.trusted_issuer ? &pki_ : nullptr);
    testing::HttpsServer other(root(), pki);
    auto found = check(config({other.url("/files/cert.json")}));
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().message.find("the update server could not prove who it is"), std::string::npos)
        << found.error().message;
  }
}

TEST_F(UpdaterTest, AsksTheEndpointsInOrder) {
  const std::string good = publish("second", {});
  auto update = expect_update(config({server_->url("/status/404"), good}));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "0.1.5");

  auto none = check(config({server_->url("/status/404"), server_->url("/status/503")}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "the update server answered with status 503");
}

TEST_F(UpdaterTest, InstallVerifiesAgainAndLeavesTheProgramWholeOnFailure) {
  auto update = expect_update(config({publish("good", {})}));
  ASSERT_TRUE(update);
  auto archive = update->download();
  ASSERT_TRUE(archive.ok()) << archive.error().message;
  const auto before = testing::snapshot(dir_.path());

  std::vector<uint8_t> tampered = archive.value();
  tampered[tampered.size() / 3] ^= 1;
  auto installed = update->install(tampered);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message, "the release does not match its signature");
  EXPECT_EQ(testing::snapshot(dir_.path()), before);

  // Signed by the maker and still refused: the archive leaves its folder.
  archive_ = testing::make_tar_gz({{TarEntry::File, "tovrel", "0.1.5", 0755}, {TarEntry::File, "../x", "x"}});
  auto hostile = expect_update(config({publish("hostile", {})}));
  ASSERT_TRUE(hostile);
  auto hostile_archive = hostile->download();
  ASSERT_TRUE(hostile_archive.ok()) << hostile_archive.error().message;
  const auto before_hostile = testing::snapshot(dir_.path());
  installed = hostile->install(hostile_archive.value());
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message,
            "the update archive holds an entry with a path that leaves its folder: ../x");
  EXPECT_EQ(testing::snapshot(dir_.path()), before_hostile);
}

TEST(UpdaterBuilderTest, RefusesWhatCannotWork) {
  testing::TempDir dir;
  MinisignKey key = testing::make_minisign_key(dir.path(), "k");
  Config good;
  good.endpoints = {"https://updates.example/latest.json"};
  good.pubkey_base64 = key.base64_of_file();
  good.current_version = "0.1.4";
  good.target = "linux-x86_64";
  ASSERT_TRUE(UpdaterBuilder(good).build().ok());

  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"key not Base64", [](Config& c) { c.pubkey_base64 = "RWQ not a key"; },
       "the update public key is not a minisign public key"},
      {"key line instead of the file",
       [&](Config& c) {
         std::string file = key.file_text();
         c.pubkey_base64 = file.substr(file.find('\n') + 1, 56);
       },
       "the update public key is not a minisign public key"},
      {"no endpoint", [](Config& c) { c.endpoints.clear(); }, "no update endpoint is configured"},
      {"http endpoint", [](Config& c) { c.endpoints = {"http://updates.example/latest.json"}; },
       "the update endpoint http://updates.example/latest.json is not an https address"},
      {"one http endpoint among https ones",
       [](Config& c) { c.endpoints.push_back("ftp://updates.example/latest.json"); },
       "the update endpoint ftp://updates.example/latest.json is not an https address"},
      {"endpoint without a scheme", [](Config& c) { c.endpoints = {"updates.example/latest.json"}; },
       "the update endpoint updates.example/latest.json is not an https address"},
      {"running version", [](Config& c) { c.current_version = "0.1"; },
       "the running version \"0.1\" is not a semantic version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = good;
    c.change(cfg);
    auto built = UpdaterBuilder(cfg).build();
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message, c.error);
  }
}

TEST(TransportTest, WordsTimeoutsInSeconds) {
  EXPECT_EQ(transport::format_duration(20s), "20 s");
  EXPECT_EQ(transport::format_duration(300s), "300 s");
  EXPECT_EQ(transport::format_duration(250ms), "0.25 s");
  EXPECT_EQ(transport::format_duration(1500ms), "1.5 s");
}

}  // namespace
}  // namespace updater
