// Pattern strings: the tokenizer, the parser into a part list, and the two
// generators (regular expression with its group names, and the normalized
// pattern string), as the URL Pattern Standard defines them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace urlpattern::detail {

enum class TokenType { kOpen, kClose, kRegexp, kName, kChar, kEscapedChar, kOtherModifier, kAsterisk, kEnd, kInvalidChar };

struct Token {
  TokenType type = TokenType::kInvalidChar;
  size_t index = 0;  // in code points
  std::u32string value;
};

enum class TokenizePolicy { kStrict, kLenient };

// Nothing when `policy` is strict and the input has a tokenizing error.
std::optional<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

bool is_valid_name_code_point(char32_t c, bool first);

struct Options {
  std::u32string delimiter;  // "" or one ASCII code point
  std::u32string prefix;     // "" or one ASCII code point
  bool ignore_case = false;
};

Options default_options();
Options hostname_options();
Options pathname_options();

enum class PartType { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };

struct Part {
  PartType type = PartType::kFixedText;
  std::u32string value;
  Modifier modifier = Modifier::kNone;
  std::u32string name, prefix, suffix;
};

// Validates and encodes a run of fixed text (UTF-8 in, ASCII out);
// nothing when the text is not valid for the component.
using EncodingCallback = std::optional<std::string> (*)(std::string_view);

// Nothing where the Standard throws a TypeError.
std::optional<std::vector<Part>> parse_pattern_string(std::u32string_view input, const Options& options,
                                                      EncodingCallback encode);

struct RegexpAndNames {
  std::u32string regexp;
  std::vector<std::u32string> names;
};

RegexpAndNames generate_regexp_and_names(const std::vector<Part>& parts, const Options& options);
std::u32string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

std::u32string escape_pattern_string(std::u32string_view input);
std::u32string escape_regexp_string(std::u32string_view input);

}  // namespace urlpattern::detail
