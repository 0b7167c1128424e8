#include "config/context_builder.h"

#include <gtest/gtest.h>

#include "config/generated.h"
#include "tovrel/settings.h"
#include "value/brotli.h"
#include "value/digest.h"

namespace {

const shell::GeneratedContext& context() {
  static const shell::GeneratedContext ctx = [] {
    auto r = config::build_context(config::embedded_assets());
    if (!r) {
      ADD_FAILURE() << r.error().message;
      return shell::GeneratedContext{};
    }
    return std::move(r).value();
  }();
  return ctx;
}

TEST(Config, PolicyIsExactlyTheFiveDirectives) {
  EXPECT_EQ(context().config.content_security_policy,
            "default-src 'none'; script-src 'self'; style-src 'self'; "
            "img-src 'self' https://app.tovrel.example https://tovrel.example data:; "
            "connect-src ipc: http://ipc.localhost");
  EXPECT_EQ(context().config.content_security_policy, config::content_security_policy());
}

TEST(Config, AppConfigValues) {
  const auto& c = context().config;
  EXPECT_EQ(c.product_name, "Tovrel");
  EXPECT_EQ(c.version, "0.1.4");
  EXPECT_EQ(c.bundle_identifier, "example.tovrel.desktop");
  EXPECT_EQ(c.capabilities, std::vector<std::string>{"remote"});
  EXPECT_EQ(c.frontend_dir, "../ui");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/128x128@2x.png", "icons/icon.icns",
                                                      "icons/icon.ico"}));
  EXPECT_EQ(c.packaging.rpm_release, "1");
  EXPECT_EQ(c.packaging.macos_minimum_system_version, "10.13");
  EXPECT_EQ(c.packaging.ios_minimum_system_version, "15.0");
  EXPECT_EQ(c.packaging.dmg_window_size.width, 660u);
  EXPECT_EQ(c.packaging.dmg_window_size.height, 400u);
  EXPECT_EQ(c.packaging.dmg_app_position.x, 180u);
  EXPECT_EQ(c.packaging.dmg_app_position.y, 170u);
  EXPECT_EQ(c.packaging.dmg_applications_folder_position.x, 480u);
  EXPECT_EQ(c.packaging.dmg_applications_folder_position.y, 170u);
  EXPECT_EQ(c.packaging.android_min_sdk_version, 24u);
}

TEST(Config, PluginSettingsHoldExactlyDeepLinkAndUpdater) {
  const auto& p = context().config.plugins;
  ASSERT_TRUE(p.is_object());
  std::vector<std::string> names;
  for (const auto& [k, _] : p.items()) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"deep-link", "updater"}));

  EXPECT_EQ(p["deep-link"], nlohmann::json::parse(R"({"desktop": {"schemes": ["tovrel"]}})"));

  const auto& u = p["updater"];
  EXPECT_EQ(u.size(), 3u);
  ASSERT_TRUE(u["endpoints"].is_array());
  ASSERT_EQ(u["endpoints"].size(), 1u);
  EXPECT_EQ(u["endpoints"][0], tovrel::settings::kUpdateEndpoint);
  const std::string endpoint = u["endpoints"][0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_EQ(endpoint.substr(endpoint.size() - 21), "/download/latest.json");
  ASSERT_TRUE(u["requireSignedVersion"].is_boolean());  // not the text "true"
  EXPECT_TRUE(u["requireSignedVersion"].get<bool>());

  // The key: Base64 of a two-line minisign public-key file, on one line.
  const std::string pubkey = u["pubkey"];
  EXPECT_EQ(pubkey, tovrel::settings::kUpdatePubkey);
  EXPECT_EQ(pubkey.size(), 152u);
  auto file = value::base64_decode(pubkey);
  ASSERT_TRUE(file);
  std::string text(file->begin(), file->end());
  EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u);
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string key_line = text.substr(nl + 1);
  if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
  auto key = value::base64_decode(key_line);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 2u + 8u + 32u);  // algorithm, key id, Ed25519 key
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');
}

TEST(Config, PackageVersionIs014) {
  const auto& pkg = context().package;
  EXPECT_EQ(pkg.name, "Tovrel");
  EXPECT_EQ(pkg.authors, "Tovrel");
  EXPECT_EQ(pkg.description, "Tovrel for desktop: a thin native shell around the operator app");
  EXPECT_EQ(pkg.package_name, "tovrel-desktop");
  EXPECT_EQ(value::to_string(pkg.version), "0.1.4");
  EXPECT_EQ(pkg.version.major, 0u);
  EXPECT_EQ(pkg.version.minor, 1u);
  EXPECT_EQ(pkg.version.patch, 4u);
  EXPECT_TRUE(pkg.version.pre.empty());
  EXPECT_TRUE(pkg.version.build.empty());
  struct Case {
    const char* other;
    int sign;
  };
  for (const Case& c : std::vector<Case>{{"0.1.5", -1}, {"0.2.0", -1}, {"0.1.3", 1}, {"0.1.4", 0},
                                         {"0.1.4-rc.1", 1}, {"1.0.0", -1}}) {
    SCOPED_TRACE(c.other);
    auto other = value::parse_semver(c.other);
    ASSERT_TRUE(other);
    int cmp = value::compare(pkg.version, *other);
    EXPECT_EQ((cmp > 0) - (cmp < 0), c.sign);
  }
}

TEST(Config, WindowIconIs32SquareRgbaArtwork) {
  const auto& icon = context().window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), config::window_icon_rgba().data());  // referred to, not copied
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  // Transparent ground at the corners, the soft edge only partly opaque.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {31, 0}, {0, 31}, {31, 31}})
    EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
  EXPECT_GT(px(0, 16)[3], 0);
  EXPECT_LT(px(0, 16)[3], 255);
  // Near-black, opaque square inside the edge.
  const uint8_t* body = px(4, 16);
  EXPECT_EQ(body[3], 255);
  EXPECT_LT(body[0] + body[1] + body[2], 3 * 40);
  // A light grey cube in the middle: its top face lighter than its sides.
  const uint8_t* top = px(16, 12);
  const uint8_t* left = px(12, 19);
  const uint8_t* right = px(20, 19);
  for (const uint8_t* p : {top, left, right}) {
    EXPECT_EQ(p[3], 255);
    EXPECT_GT(p[0], 140);
    EXPECT_EQ(p[0], p[1]);  // grey: no tint beyond a touch of blue
    EXPECT_LE(p[2] - p[0], 8);
  }
  EXPECT_GT(top[0], left[0]);
  EXPECT_GT(left[0], right[0]);
}

TEST(Config, AssetLookupsAreExact) {
  const auto& assets = context().assets;
  struct Case {
    const char* key;
    bool found;
  };
  for (const Case& c : std::vector<Case>{{"/index.html", true},
                                         {"/INDEX.HTML", false},
                                         {"index.html", false},
                                         {"/Index.html", false},
                                         {"/index.html?x", false},
                                         {"/", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(assets.get(c.key).has_value(), c.found);
  }
}

// Every file of ui/ is in the table under "/" + its name, compressed, and the
// bytes unpack to the file as it is on disk.
TEST(Config, EmbedsEveryLauncherFileCompressed) {
  const auto& assets = context().assets;
  ASSERT_FALSE(assets.files().empty());
  for (const auto& [key, stored] : assets.files()) {
    SCOPED_TRACE(key);
    ASSERT_EQ(key[0], '/');
    auto plain = value::brotli_decompress(stored);
    ASSERT_TRUE(plain);
    FILE* f = std::fopen((std::string(TOVREL_SOURCE_DIR) + "/ui" + key).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> disk;
    for (int ch; (ch = std::fgetc(f)) != EOF;) disk.push_back(static_cast<uint8_t>(ch));
    std::fclose(f);
    EXPECT_EQ(*plain, disk);
  }
}

TEST(Config, ScriptHashesComeFromThePlainScript) {
  const auto& assets = context().assets;
  std::vector<shell::PolicyHash> expected;
  for (const auto& [key, stored] : assets.files()) {
    if (key.size() < 3 || key.substr(key.size() - 3) != ".js") continue;
    auto plain = value::brotli_decompress(stored);
    ASSERT_TRUE(plain);
    expected.push_back({shell::PolicyDirective::Script,
                        "'sha256-" + value::base64_encode(value::sha256(*plain)) + "'"});
  }
  EXPECT_EQ(assets.policy_hashes(), expected);
  for (const auto& h : assets.policy_hashes()) EXPECT_EQ(h.source.size(), 53u);

  // "/index.html" has its entry, an empty one.
  ASSERT_EQ(assets.all_page_policy_hashes().count("/index.html"), 1u);
  EXPECT_TRUE(assets.page_policy_hashes("/index.html").empty());

  // The served page carries the configured policy with the script tokens in script-src.
  std::string served = assets.served_policy(context().config.content_security_policy, "/index.html");
  std::string script_src = "script-src 'self'";
  for (const auto& h : expected) script_src += " " + h.source;
  EXPECT_EQ(served, "default-src 'none'; " + script_src +
                        "; style-src 'self'; img-src 'self' https://app.tovrel.example https://tovrel.example "
                        "data:; connect-src ipc: http://ipc.localhost");
}

TEST(Config, BuildsOnItsOwnThreadWithALargeStack) {
  auto r = config::build_context_on_thread(config::embedded_assets());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r.value().config.content_security_policy, context().config.content_security_policy);
  EXPECT_EQ(r.value().permission_tables.grants.size(), 7u);
  EXPECT_EQ(r.value().assets.files().size(), context().assets.files().size());
}

}  // namespace
