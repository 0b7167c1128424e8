#include "updater/manifest.h"

#include <nlohmann/json.hpp>

namespace updater {
namespace {

using nlohmann::json;

// An optional text member: absent or null gives nothing.
Result<std::optional<std::string>> optional_text(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return fail(std::string("the release manifest's \"") + name + "\" is not text");
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text, std::string_view target) {
  json doc = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("the release manifest is not valid JSON");
  if (!doc.is_object()) return fail("the release manifest is not a JSON object");

  Manifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) {
    return fail("the release manifest names no version");
  }
  m.version = version->get<std::string>();
  auto semver = value::parse_semver(m.version);
  if (!semver) return fail("the release manifest's version is not a semantic version");
  m.semver = std::move(*semver);

  auto notes = optional_text(doc, "notes");
  if (!notes) return notes.error();
  m.notes = std::move(notes.value());
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return pub_date.error();
  m.pub_date = std::move(pub_date.value());

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return fail("the release manifest lists no platforms");
  }
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end()) {
    return fail("the release manifest offers nothing for " + std::string(target));
  }
  if (!entry->is_object()) {
    return fail("the release manifest's entry for " + std::string(target) + " is not an object");
  }
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
    return fail("the release manifest's entry for " + std::string(target) + " has no url");
  }
  if (signature == entry->end() || !signature->is_string() ||
      signature->get_ref<const std::string&>().empty()) {
    return fail("the release manifest's entry for " + std::string(target) + " has no signature");
  }
  m.url = url->get<std::string>();
  m.signature = signature->get<std::string>();
  return m;
}

}  // namespace updater
