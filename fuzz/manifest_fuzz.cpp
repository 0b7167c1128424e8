// The release manifest reader.
//
// Input: the manifest document. An accepted manifest has a version that is
// a semantic version and prints as announced, a non-empty url and signature;
// written out again as JSON it reads back to the same record. The signature
// and url then go where the updater sends them (the minisign reader, the URL
// parser), so the whole text road from the endpoint is covered.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tovrel/settings.h>

#include "updater/manifest.h"
#include "updater/minisign.h"
#include "url/url.h"
#include "value/semver.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "manifest_fuzz: %s\n  detail: \"%.*s\"\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

nlohmann::json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view target = tovrel::settings::kUpdateTarget;
  auto parsed = updater::parse_manifest(text, target);
  if (!parsed) {
    if (parsed.error().message.empty()) fail("a refusal without a reason", text);
    return 0;
  }
  const updater::Manifest& m = parsed.value();
  if (value::to_string(m.semver) != m.version) fail("the version does not print as announced", m.version);
  if (m.url.empty() || m.signature.empty()) fail("an accepted manifest without url or signature", text);

  nlohmann::json again = nlohmann::json::object();
  again["version"] = m.version;
  again["notes"] = optional_text(m.notes);
  again["pub_date"] = optional_text(m.pub_date);
  again["platforms"][std::string(target)] = {{"url", m.url}, {"signature", m.signature}};
  const std::string written = again.dump();
  auto reread = updater::parse_manifest(written, target);
  if (!reread) fail("the manifest written out again is refused", written);
  const updater::Manifest& r = reread.value();
  if (r.version != m.version || r.notes != m.notes || r.pub_date != m.pub_date || r.url != m.url ||
      r.signature != m.signature) {
    fail("the manifest written out again reads differently", written);
  }

  (void)updater::minisign::parse_signature(m.signature);
  (void)url::Url::parse(m.url);
  return 0;
}
