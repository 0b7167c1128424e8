// Shell-style glob patterns over labels ("main", "win-*", "panel?"), matched
// with fnmatch(3): "*" and "?" match any characters, "/" and a leading "."
// included; "[...]" is a bracket expression and "\" escapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace value {

class Glob {
 public:
  // Nothing for a pattern fnmatch cannot take (an embedded NUL byte).
  static std::optional<Glob> compile(std::string_view pattern);

  const std::string& text() const { return text_; }
  bool matches(std::string_view label) const;

 private:
  explicit Glob(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// One-off match; false for a pattern that does not compile.
bool glob_match(std::string_view pattern, std::string_view label);

}  // namespace value
