// Semantic versions (SemVer 2.0.0): parse, print and order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace value {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  // Pre-release identifiers, in order ("rc.1" -> {"rc", "1"}); empty for a release.
  std::vector<std::string> pre;
  // Build metadata without the "+" ("" when none); ignored by compare().
  std::string build;
};

// Parses the whole text strictly: three numbers without leading zeros, then an
// optional "-pre.release" and an optional "+build.meta". Nothing otherwise,
// also when a number does not fit 64 bits.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: negative, zero or positive as a is lower, equal or higher. A
// version with a pre-release part is lower than the same version without one;
// numeric identifiers compare as numbers and are lower than alphanumeric ones;
// a longer list of identifiers wins when all shared ones are equal. Build
// metadata does not count.
int compare(const SemVer& a, const SemVer& b);

// "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.5".
std::string to_string(const SemVer& v);

inline bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }
inline bool operator>(const SemVer& a, const SemVer& b) { return compare(a, b) > 0; }
inline bool operator<=(const SemVer& a, const SemVer& b) { return compare(a, b) <= 0; }
inline bool operator>=(const SemVer& a, const SemVer& b) { return compare(a, b) >= 0; }
// Equal precedence (build metadata ignored), not equal fields.
inline bool same_precedence(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }

}  // namespace value
