#include "value/glob.h"

#include <fnmatch.h>

namespace value {

std::optional<Glob> Glob::compile(std::string_view pattern) {
  // fnmatch reads NUL-terminated strings; a NUL inside would cut the pattern.
  if (pattern.find('\0') != std::string_view::npos) return std::nullopt;
  return Glob(std::string(pattern));
}

bool Glob::matches(std::string_view label) const {
  if (label.find('\0') != std::string_view::npos) return false;
  std::string subject(label);
  return fnmatch(text_.c_str(), subject.c_str(), 0) == 0;
}

bool glob_match(std::string_view pattern, std::string_view label) {
  auto glob = Glob::compile(pattern);
  return glob && glob->matches(label);
}

}  // namespace value
