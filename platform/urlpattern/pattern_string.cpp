#include "pattern_string.h"

#include "code_points.h"

namespace urlpattern::detail {

namespace {

constexpr std::u32string_view kFullWildcardRegexp = U".*";

class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  std::optional<std::vector<Token>> run() {
    const size_t len = input_.size();
    while (index_ < len) {
      seek_and_get(index_);
      if (cp_ == '*') {
        add_default(TokenType::kAsterisk);
        continue;
      }
      if (cp_ == '+' || cp_ == '?') {
        add_default(TokenType::kOtherModifier);
        continue;
      }
      if (cp_ == '\\') {
        if (index_ == len - 1) {
          if (!error(next_, index_)) return std::nullopt;
          continue;
        }
        const size_t escaped = next_;
        get_next();
        add_default_length(TokenType::kEscapedChar, next_, escaped);
        continue;
      }
      if (cp_ == '{') {
        add_default(TokenType::kOpen);
        continue;
      }
      if (cp_ == '}') {
        add_default(TokenType::kClose);
        continue;
      }
      if (cp_ == ':') {
        size_t pos = next_;
        const size_t start = pos;
        while (pos < len) {
          seek_and_get(pos);
          if (!is_valid_name_code_point(cp_, pos == start)) break;
          pos = next_;
        }
        if (pos <= start) {
          if (!error(start, index_)) return std::nullopt;
          continue;
        }
        add_default_length(TokenType::kName, pos, start);
        continue;
      }
      if (cp_ == '(') {
        int depth = 1;
        size_t pos = next_;
        const size_t start = pos;
        bool failed = false;
        while (pos < len) {
          seek_and_get(pos);
          if (cp_ > 0x7F || (pos == start && cp_ == '?')) {
            failed = true;
            break;
          }
          if (cp_ == '\\') {
            if (pos == len - 1) {
              failed = true;
              break;
            }
            get_next();
            if (cp_ > 0x7F) {
              failed = true;
              break;
            }
            pos = next_;
            continue;
          }
          if (cp_ == ')') {
            if (--depth == 0) {
              pos = next_;
              break;
            }
          } else if (cp_ == '(') {
            ++depth;
            if (pos == len - 1) {
              failed = true;
              break;
            }
            const size_t temp = next_;
            get_next();
            if (cp_ != '?') {
              failed = true;
              break;
            }
            next_ = temp;
          }
          pos = next_;
        }
        if (failed || depth != 0 || pos - start - 1 == 0) {
          if (!error(start, index_)) return std::nullopt;
          continue;
        }
        add_token(TokenType::kRegexp, pos, start, pos - start - 1);
        continue;
      }
      add_default(TokenType::kChar);
    }
    add_default_length(TokenType::kEnd, index_, index_);
    return std::move(tokens_);
  }

 private:
  void get_next() { cp_ = input_[next_++]; }
  void seek_and_get(size_t index) {
    next_ = index;
    get_next();
  }
  void add_token(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
    tokens_.push_back(Token{type, index_, std::u32string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default_length(TokenType type, size_t next_position, size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_default_length(type, next_, index_); }
  // False when the policy is strict (the whole tokenizing fails).
  bool error(size_t next_position, size_t value_position) {
    if (policy_ == TokenizePolicy::kStrict) return false;
    add_default_length(TokenType::kInvalidChar, next_position, value_position);
    return true;
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  size_t index_ = 0;
  size_t next_ = 0;
  char32_t cp_ = 0;
};

std::u32string segment_wildcard_regexp(const Options& options) {
  return U"[^" + escape_regexp_string(options.delimiter) + U"]+?";
}

std::u32string modifier_string(Modifier m) {
  switch (m) {
    case Modifier::kZeroOrMore: return U"*";
    case Modifier::kOptional: return U"?";
    case Modifier::kOneOrMore: return U"+";
    case Modifier::kNone: break;
  }
  return U"";
}

std::u32string serialize_integer(size_t n) {
  std::u32string out;
  for (char c : std::to_string(n)) out.push_back(static_cast<char32_t>(c));
  return out;
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

class PatternParser {
 public:
  PatternParser(const Options& options, EncodingCallback encode)
      : options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  std::optional<std::vector<Part>> run(std::u32string_view input) {
    std::optional<std::vector<Token>> tokens = tokenize(input, TokenizePolicy::kStrict);
    if (!tokens) return std::nullopt;
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::kChar);
      const Token* name_token = try_consume(TokenType::kName);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::u32string prefix = char_token ? char_token->value : U"";
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        if (!maybe_add_pending()) return std::nullopt;
        const Token* modifier = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard, U"", modifier)) return std::nullopt;
        continue;
      }
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::kEscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (try_consume(TokenType::kOpen)) {
        const std::u32string prefix = consume_text();
        name_token = try_consume(TokenType::kName);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        const std::u32string suffix = consume_text();
        if (!try_consume(TokenType::kClose)) return std::nullopt;
        const Token* modifier = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier)) return std::nullopt;
        continue;
      }
      if (!maybe_add_pending()) return std::nullopt;
      if (!try_consume(TokenType::kEnd)) return std::nullopt;
    }
    return std::move(parts_);
  }

 private:
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::kOtherModifier)) return t;
    return try_consume(TokenType::kAsterisk);
  }
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::kRegexp);
    if (!name_token && !t) t = try_consume(TokenType::kAsterisk);
    return t;
  }
  std::u32string consume_text() {
    std::u32string result;
    while (true) {
      const Token* t = try_consume(TokenType::kChar);
      if (!t) t = try_consume(TokenType::kEscapedChar);
      if (!t) break;
      result += t->value;
    }
    return result;
  }

  std::optional<std::u32string> encode(const std::u32string& text) const {
    std::optional<std::string> encoded = encode_(to_utf8(text));
    if (!encoded) return std::nullopt;
    return to_code_points(*encoded);
  }

  bool maybe_add_pending() {
    if (pending_.empty()) return true;
    std::optional<std::u32string> encoded = encode(pending_);
    if (!encoded) return false;
    pending_.clear();
    Part part;
    part.type = PartType::kFixedText;
    part.value = std::move(*encoded);
    parts_.push_back(std::move(part));
    return true;
  }

  bool add_part(const std::u32string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                const std::u32string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::kNone;
    if (modifier_token) {
      if (modifier_token->value == U"?") modifier = Modifier::kOptional;
      else if (modifier_token->value == U"*") modifier = Modifier::kZeroOrMore;
      else if (modifier_token->value == U"+") modifier = Modifier::kOneOrMore;
    }
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::kNone) {
      pending_ += prefix;  // a plain "{foo}" joins the surrounding text
      return true;
    }
    if (!maybe_add_pending()) return false;
    if (!name_token && !regexp_or_wildcard) {
      // "{foo}?": fixed text with a modifier stands alone.
      if (prefix.empty()) return true;
      std::optional<std::u32string> encoded = encode(prefix);
      if (!encoded) return false;
      Part part;
      part.type = PartType::kFixedText;
      part.value = std::move(*encoded);
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return true;
    }
    std::u32string regexp_value;
    if (!regexp_or_wildcard) regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::kAsterisk) regexp_value = kFullWildcardRegexp;
    else regexp_value = regexp_or_wildcard->value;
    PartType type = PartType::kRegexp;
    if (regexp_value == segment_wildcard_) {
      type = PartType::kSegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::kFullWildcard;
      regexp_value.clear();
    }
    std::u32string name;
    if (name_token) name = name_token->value;
    else name = serialize_integer(next_numeric_name_++);
    for (const Part& p : parts_)
      if (p.name == name) return false;
    std::optional<std::u32string> encoded_prefix = encode(prefix);
    if (!encoded_prefix) return false;
    std::optional<std::u32string> encoded_suffix = encode(suffix);
    if (!encoded_suffix) return false;
    Part part;
    part.type = type;
    part.value = std::move(regexp_value);
    part.modifier = modifier;
    part.name = std::move(name);
    part.prefix = std::move(*encoded_prefix);
    part.suffix = std::move(*encoded_suffix);
    parts_.push_back(std::move(part));
    return true;
  }

  const Options& options_;
  EncodingCallback encode_;
  std::u32string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  std::u32string pending_;
  size_t index_ = 0;
  size_t next_numeric_name_ = 0;
};

}  // namespace

std::optional<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

bool is_valid_name_code_point(char32_t c, bool first) {
  return first ? is_identifier_start(c) : is_identifier_part(c);
}

Options default_options() { return Options{}; }
Options hostname_options() { return Options{U".", U"", false}; }
Options pathname_options() { return Options{U"/", U"/", false}; }

std::optional<std::vector<Part>> parse_pattern_string(std::u32string_view input, const Options& options,
                                                      EncodingCallback encode) {
  return PatternParser(options, encode).run(input);
}

RegexpAndNames generate_regexp_and_names(const std::vector<Part>& parts, const Options& options) {
  RegexpAndNames out;
  std::u32string& r = out.regexp;
  r = U"^";
  for (const Part& part : parts) {
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        r += escape_regexp_string(part.value);
      } else {
        r += U"(?:" + escape_regexp_string(part.value) + U")" + modifier_string(part.modifier);
      }
      continue;
    }
    out.names.push_back(part.name);
    std::u32string value = part.value;
    if (part.type == PartType::kSegmentWildcard) value = segment_wildcard_regexp(options);
    else if (part.type == PartType::kFullWildcard) value = kFullWildcardRegexp;
    const std::u32string prefix = escape_regexp_string(part.prefix);
    const std::u32string suffix = escape_regexp_string(part.suffix);
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == Modifier::kNone || part.modifier == Modifier::kOptional) {
        r += U"(" + value + U")" + modifier_string(part.modifier);
      } else {
        r += U"((?:" + value + U")" + modifier_string(part.modifier) + U")";
      }
      continue;
    }
    if (part.modifier == Modifier::kNone || part.modifier == Modifier::kOptional) {
      r += U"(?:" + prefix + U"(" + value + U")" + suffix + U")" + modifier_string(part.modifier);
      continue;
    }
    // Repeated with a prefix or suffix: the first occurrence without the
    // prefix, the rest with suffix and prefix between them.
    r += U"(?:" + prefix + U"((?:" + value + U")(?:" + suffix + prefix + U"(?:" + value + U"))*)" + suffix + U")";
    if (part.modifier == Modifier::kZeroOrMore) r += U"?";
  }
  r += U"$";
  return out;
}

std::u32string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::u32string result;
  for (size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        result += escape_pattern_string(part.value);
      } else {
        result += U"{" + escape_pattern_string(part.value) + U"}" + modifier_string(part.modifier);
      }
      continue;
    }
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    if (!needs_grouping && custom_name && part.type == PartType::kSegmentWildcard &&
        part.modifier == Modifier::kNone && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::kFixedText) {
        needs_grouping = !next->value.empty() && is_valid_name_code_point(next->value[0], false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::kFixedText &&
        !options.prefix.empty() && !previous->value.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += U"{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += U":" + part.name;
    if (part.type == PartType::kRegexp) {
      result += U"(" + part.value + U")";
    } else if (part.type == PartType::kSegmentWildcard && !custom_name) {
      result += U"(" + segment_wildcard_regexp(options) + U")";
    } else if (part.type == PartType::kFullWildcard) {
      if (!custom_name && (!previous || previous->type == PartType::kFixedText ||
                           previous->modifier != Modifier::kNone || needs_grouping || !part.prefix.empty())) {
        result += U"*";
      } else {
        result += U"(" + std::u32string(kFullWildcardRegexp) + U")";
      }
    }
    if (part.type == PartType::kSegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(part.suffix[0], false)) {
      result += U"\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += U"}";
    result += modifier_string(part.modifier);
  }
  return result;
}

std::u32string escape_pattern_string(std::u32string_view input) {
  std::u32string result;
  for (char32_t c : input) {
    if (std::u32string_view(U"+*?:{}()\\").find(c) != std::u32string_view::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

std::u32string escape_regexp_string(std::u32string_view input) {
  std::u32string result;
  for (char32_t c : input) {
    if (std::u32string_view(U".+*?^${}()[]|/\\").find(c) != std::u32string_view::npos) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

}  // namespace urlpattern::detail
