// The release manifest: the JSON document at the update endpoint that
// announces the newest release and, per target, where its archive and the
// archive's minisign signature are.
//
//   { "version": "0.1.5", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//     "platforms": { "linux-x86_64": { "url": "https://...", "signature": "untrusted comment: ..." } } }
//
// "notes" and "pub_date" are optional (text or null); other members are
// ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updater/result.h"
#include "value/semver.h"

namespace updater {

struct Manifest {
  std::string version;  // as announced
  value::SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The entry for the requested target.
  std::string url;
  std::string signature;  // the whole signature file as text
};

Result<Manifest> parse_manifest(std::string_view json, std::string_view target);

}  // namespace updater
