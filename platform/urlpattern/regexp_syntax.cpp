#include "regexp.h"

#include "code_points.h"
#include "regexp_program.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/uset.h>

#include <map>
#include <string>

namespace urlpattern::detail {

namespace {

bool is_syntax_char(char32_t c) {
  return std::u32string_view(U"^$\\.*+?()[]{}|").find(c) != std::u32string_view::npos;
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

using Program = Regexp::Program;

// Recursive-descent parser for the "v" flag grammar. Any syntax error sets
// failed_ and unwinds with whatever was built; the caller then discards it.
class Parser {
 public:
  Parser(std::u32string_view s, Program& p) : s_(s), p_(p) {}

  bool run() {
    total_captures_ = count_captures();
    p_.root = disjunction();
    if (!failed_ && i_ != s_.size()) failed_ = true;  // a stray ")"
    if (failed_) return false;
    p_.captures = next_capture_ - 1;
    return resolve_names(p_.root);
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char32_t peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : 0; }
  bool has(size_t ahead) const { return i_ + ahead < s_.size(); }
  bool eat(char32_t c) {
    if (has(0) && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  Node fail() {
    failed_ = true;
    i_ = s_.size();
    return Node{};
  }

  // Capturing groups are numbered left to right over the whole source, and a
  // back reference may point forward, so count them first.
  int count_captures() const {
    int n = 0;
    int class_depth = 0;
    for (size_t j = 0; j < s_.size(); ++j) {
      const char32_t c = s_[j];
      if (c == '\\') {
        ++j;
      } else if (c == '[') {
        ++class_depth;
      } else if (c == ']') {
        if (class_depth > 0) --class_depth;
      } else if (c == '(' && class_depth == 0) {
        if (j + 1 >= s_.size() || s_[j + 1] != '?') {
          ++n;
        } else if (j + 2 < s_.size() && s_[j + 2] == '<' && j + 3 < s_.size() && s_[j + 3] != '=' &&
                   s_[j + 3] != '!') {
          ++n;
        }
      }
    }
    return n;
  }

  Node disjunction() {
    Node first = alternative();
    if (peek() != '|' || at_end()) return first;
    Node alt;
    alt.op = Op::kAlt;
    alt.kids.push_back(std::move(first));
    while (!failed_ && eat('|')) alt.kids.push_back(alternative());
    return alt;
  }

  Node alternative() {
    Node seq;
    seq.op = Op::kSeq;
    while (!failed_ && !at_end() && peek() != '|' && peek() != ')') term(seq.kids);
    if (seq.kids.size() == 1) return std::move(seq.kids[0]);  // one node less per step
    return seq;
  }

  void term(std::vector<Node>& out) {
    const int caps_before = next_capture_;
    bool quantifiable = true;
    Node atom_node = atom(quantifiable);
    if (failed_) return;
    int min = 0, max = 0;
    if (!quantifier(min, max)) {
      out.push_back(std::move(atom_node));
      return;
    }
    if (failed_) return;
    if (!quantifiable) {
      fail();
      return;
    }
    Node rep;
    rep.op = Op::kRepeat;
    rep.min = min;
    rep.max = max;
    rep.greedy = !eat('?');
    rep.cap_first = caps_before;
    rep.cap_last = next_capture_ - 1;
    rep.kids.push_back(std::move(atom_node));
    out.push_back(std::move(rep));
  }

  // Returns false when no quantifier follows.
  bool quantifier(int& min, int& max) {
    const char32_t c = peek();
    if (at_end()) return false;
    if (c == '*') {
      ++i_, min = 0, max = -1;
      return true;
    }
    if (c == '+') {
      ++i_, min = 1, max = -1;
      return true;
    }
    if (c == '?') {
      ++i_, min = 0, max = 1;
      return true;
    }
    if (c != '{') return false;
    ++i_;
    long lo = 0, hi = 0;
    if (!decimal(lo)) {
      fail();  // with "v", a "{" that does not start a quantifier is an error
      return true;
    }
    hi = lo;
    if (eat(',')) {
      if (peek() == '}') {
        hi = -1;
      } else if (!decimal(hi)) {
        fail();
        return true;
      }
    }
    if (!eat('}') || (hi >= 0 && hi < lo)) {
      fail();
      return true;
    }
    min = static_cast<int>(lo);
    max = static_cast<int>(hi);
    return true;
  }

  bool decimal(long& value) {
    if (!(peek() >= '0' && peek() <= '9') || at_end()) return false;
    value = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      value = value * 10 + static_cast<long>(peek() - '0');
      if (value > 1'000'000'000) value = 1'000'000'000;  // counts beyond this behave alike
      ++i_;
    }
    return true;
  }

  Node char_node(char32_t c) {
    Node n;
    n.op = Op::kChar;
    n.ch = p_.ignore_case ? fold(c) : c;
    return n;
  }

  // `set` is closed over case already where "i" asks for it.
  Node set_node(icu::UnicodeSet set) {
    Node n;
    n.op = Op::kSet;
    n.set = p_.sets.size();
    p_.sets.push_back(std::move(set));
    return n;
  }

  Node atom(bool& quantifiable) {
    const char32_t c = peek();
    switch (c) {
      case '^':
      case '$': {
        ++i_;
        Node n;
        n.op = c == '^' ? Op::kStart : Op::kEnd;
        quantifiable = false;
        return n;
      }
      case '.': {
        ++i_;
        Node n;
        n.op = Op::kAny;
        return n;
      }
      case '(':
        return group(quantifiable);
      case '[': {
        ++i_;
        icu::UnicodeSet set = char_class();
        if (failed_) return Node{};
        Node n;
        n.op = Op::kSet;
        n.set = p_.sets.size();
        p_.sets.push_back(std::move(set));
        return n;
      }
      case '\\':
        ++i_;
        return atom_escape(quantifiable);
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
      case ']':
      case ')':
      case '|':
        return fail();
      default:
        ++i_;
        return char_node(c);
    }
  }

  Node group(bool& quantifiable) {
    ++i_;  // "("
    Node n;
    if (eat('?')) {
      if (eat(':')) {
        n = disjunction();
      } else if (peek() == '=' || peek() == '!') {
        n.op = Op::kLook;
        n.negate = peek() == '!';
        ++i_;
        n.kids.push_back(disjunction());
        quantifiable = false;
      } else if (peek() == '<' && (peek(1) == '=' || peek(1) == '!')) {
        n.op = Op::kLook;
        n.behind = true;
        n.negate = peek(1) == '!';
        i_ += 2;
        n.kids.push_back(disjunction());
        quantifiable = false;
      } else if (eat('<')) {
        std::u32string name = group_name();
        if (failed_) return Node{};
        if (names_.count(name)) return fail();
        n.op = Op::kGroup;
        n.index = next_capture_++;
        names_[name] = n.index;
        n.kids.push_back(disjunction());
      } else {
        return fail();
      }
    } else {
      n.op = Op::kGroup;
      n.index = next_capture_++;
      n.kids.push_back(disjunction());
    }
    if (failed_ || !eat(')')) return fail();
    return n;
  }

  // After "<": an identifier and ">".
  std::u32string group_name() {
    std::u32string name;
    while (!at_end() && peek() != '>') {
      const char32_t c = peek();
      if (name.empty() ? !is_identifier_start(c) : !is_identifier_part(c)) {
        fail();
        return {};
      }
      name.push_back(c);
      ++i_;
    }
    if (name.empty() || !eat('>')) fail();
    return name;
  }

  Node atom_escape(bool& quantifiable) {
    if (at_end()) return fail();
    const char32_t c = peek();
    if (c == 'b' || c == 'B') {
      ++i_;
      Node n;
      n.op = c == 'b' ? Op::kWordBoundary : Op::kNotWordBoundary;
      quantifiable = false;
      return n;
    }
    if (c >= '1' && c <= '9') {
      long ref = 0;
      decimal(ref);
      if (ref > total_captures_) return fail();
      Node n;
      n.op = Op::kBackref;
      n.index = static_cast<int>(ref);
      return n;
    }
    if (c == 'k') {
      ++i_;
      if (!eat('<')) return fail();
      Node n;
      n.op = Op::kBackref;
      n.name = group_name();
      return n;
    }
    std::optional<icu::UnicodeSet> set = class_escape();
    if (failed_) return Node{};
    if (set) return set_node(std::move(*set));
    const std::optional<char32_t> ch = character_escape(false);
    if (!ch) return fail();
    return char_node(*ch);
  }

  // \d \D \s \S \w \W \p{..} \P{..}, at the letter; nothing (and nothing
  // consumed) for other escapes. With "i" the result is closed over case.
  std::optional<icu::UnicodeSet> class_escape() {
    const char32_t c = peek();
    icu::UnicodeSet set;
    switch (c) {
      case 'd':
      case 'D':
        set.add('0', '9');
        break;
      case 's':
      case 'S':
        set.add(0x09, 0x0D);
        set.add(0x20);
        set.add(0xA0);
        set.add(0x1680);
        set.add(0x2000, 0x200A);
        set.add(0x2028, 0x2029);
        set.add(0x202F);
        set.add(0x205F);
        set.add(0x3000);
        set.add(0xFEFF);
        break;
      case 'w':
      case 'W':
        set.add('a', 'z');
        set.add('A', 'Z');
        set.add('0', '9');
        set.add('_');
        if (p_.ignore_case) {
          set.add(0x017F);  // these fold onto "s" and "k"
          set.add(0x212A);
        }
        break;
      case 'p':
      case 'P': {
        ++i_;
        if (!eat('{')) {
          fail();
          return std::nullopt;
        }
        std::string body;
        while (!at_end() && peek() != '}') {
          const char32_t b = peek();
          const bool ok = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                          b == '_' || b == '=';
          if (!ok) {
            fail();
            return std::nullopt;
          }
          body.push_back(static_cast<char>(b));
          ++i_;
        }
        if (body.empty() || !eat('}')) {
          fail();
          return std::nullopt;
        }
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet prop(icu::UnicodeString::fromUTF8("\\p{" + body + "}"), status);
        if (U_FAILURE(status)) {
          fail();
          return std::nullopt;
        }
        prop.removeAllStrings();
        if (c == 'P') return complement_closed(std::move(prop));
        return closed(std::move(prop));
      }
      default:
        return std::nullopt;
    }
    ++i_;
    if (c == 'D' || c == 'S' || c == 'W') return complement_closed(std::move(set));
    return closed(std::move(set));
  }

  // With "i", a complement is taken after closing over case: "\P{Lu}"
  // then holds no letter at all that has an upper-case form, as "v" wants
  // (closing the complement would bring every such letter back).
  icu::UnicodeSet complement_closed(icu::UnicodeSet set) {
    set = closed(std::move(set));
    set.complement();
    return set;
  }

  // A CharacterEscape at the character after "\". In a class, "\b" is
  // backspace and the reserved punctuators may be escaped too.
  std::optional<char32_t> character_escape(bool in_class) {
    if (at_end()) return std::nullopt;
    const char32_t c = peek();
    ++i_;
    switch (c) {
      case 'f': return 0x0C;
      case 'n': return 0x0A;
      case 'r': return 0x0D;
      case 't': return 0x09;
      case 'v': return 0x0B;
      case 'c': {
        const char32_t l = peek();
        if (at_end() || !((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z'))) return std::nullopt;
        ++i_;
        return l % 32;
      }
      case '0':
        if (!at_end() && peek() >= '0' && peek() <= '9') return std::nullopt;
        return 0;
      case 'x': {
        const int h1 = hex_value(peek()), h2 = hex_value(peek(1));
        if (!has(1) || h1 < 0 || h2 < 0) return std::nullopt;
        i_ += 2;
        return static_cast<char32_t>(h1 * 16 + h2);
      }
      case 'u':
        return unicode_escape();
      default:
        break;
    }
    if (is_syntax_char(c) || c == '/') return c;
    if (in_class) {
      if (c == 'b') return 0x08;
      if (c == '-' || std::u32string_view(U"&!#%,:;<=>@`~").find(c) != std::u32string_view::npos) return c;
    }
    return std::nullopt;
  }

  // After "\u": XXXX (a surrogate pair of such escapes combines) or {X...}.
  std::optional<char32_t> unicode_escape() {
    if (eat('{')) {
      char32_t v = 0;
      size_t digits = 0;
      while (!at_end() && hex_value(peek()) >= 0) {
        v = v * 16 + static_cast<char32_t>(hex_value(peek()));
        if (v > 0x10FFFF) return std::nullopt;
        ++digits;
        ++i_;
      }
      if (digits == 0 || !eat('}')) return std::nullopt;
      return v;
    }
    auto four = [this](size_t at) -> int {
      int v = 0;
      for (size_t k = 0; k < 4; ++k) {
        const int h = hex_value(i_ + at + k < s_.size() ? s_[i_ + at + k] : 0);
        if (i_ + at + k >= s_.size() || h < 0) return -1;
        v = v * 16 + h;
      }
      return v;
    };
    const int lead = four(0);
    if (lead < 0) return std::nullopt;
    i_ += 4;
    if (lead >= 0xD800 && lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      const int trail = four(2);
      if (trail >= 0xDC00 && trail <= 0xDFFF) {
        i_ += 6;
        return static_cast<char32_t>(0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
      }
    }
    return static_cast<char32_t>(lead);
  }

  // After "[": ClassContents and "]", with the "v" flag's set operations.
  icu::UnicodeSet char_class() {
    const bool negated = eat('^');
    icu::UnicodeSet result;
    if (peek() != ']') {
      bool was_range = false;
      result = class_operand(true, was_range);
      if (failed_) return {};
      if (peek() == '&' && peek(1) == '&') {
        if (was_range) return fail_set();
        while (peek() == '&' && peek(1) == '&') {
          i_ += 2;
          if (peek() == '&') return fail_set();
          icu::UnicodeSet rhs = class_operand(false, was_range);
          if (failed_) return {};
          result.retainAll(rhs);
        }
      } else if (peek() == '-' && peek(1) == '-') {
        if (was_range) return fail_set();
        while (peek() == '-' && peek(1) == '-') {
          i_ += 2;
          icu::UnicodeSet rhs = class_operand(false, was_range);
          if (failed_) return {};
          result.removeAll(rhs);
        }
      } else {
        while (!failed_ && !at_end() && peek() != ']') {
          if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) return fail_set();
          icu::UnicodeSet next = class_operand(true, was_range);
          result.addAll(next);
        }
      }
    }
    if (failed_ || !eat(']')) return fail_set();
    if (negated) {
      result.complement();
      result.removeAllStrings();
    }
    return result;
  }

  icu::UnicodeSet fail_set() {
    fail();
    return {};
  }

  // One ClassSetOperand, or a ClassSetRange where `allow_range`. Sets are
  // closed over case here, at the leaves, so every set operation above
  // works on case-closed sets.
  icu::UnicodeSet class_operand(bool allow_range, bool& was_range) {
    was_range = false;
    if (at_end()) return fail_set();
    if (eat('[')) return char_class();
    if (peek() == '\\') {
      ++i_;
      if (peek() == 'q') return fail_set();  // string literals: not supported
      std::optional<icu::UnicodeSet> esc = class_escape();
      if (failed_) return {};
      if (esc) return std::move(*esc);
      --i_;
    }
    const std::optional<char32_t> lo = class_set_character();
    if (!lo) return fail_set();
    icu::UnicodeSet set;
    if (allow_range && peek() == '-' && peek(1) != '-') {
      ++i_;
      const std::optional<char32_t> hi = class_set_character();
      if (!hi || *hi < *lo) return fail_set();
      set.add(static_cast<UChar32>(*lo), static_cast<UChar32>(*hi));
      was_range = true;
    } else {
      set.add(static_cast<UChar32>(*lo));
    }
    return closed(std::move(set));
  }

  icu::UnicodeSet closed(icu::UnicodeSet set) {
    if (p_.ignore_case) {
      set.closeOver(USET_CASE_INSENSITIVE);
      set.removeAllStrings();
    }
    return set;
  }

  std::optional<char32_t> class_set_character() {
    if (at_end()) return std::nullopt;
    const char32_t c = peek();
    if (c == '\\') {
      ++i_;
      return character_escape(true);
    }
    // Doubled punctuators are reserved with "v".
    if (has(1) && peek(1) == c && std::u32string_view(U"&!#$%*+,.:;<=>?@^`~").find(c) != std::u32string_view::npos)
      return std::nullopt;
    if (std::u32string_view(U"()[]{}/-|").find(c) != std::u32string_view::npos) return std::nullopt;
    ++i_;
    return c;
  }

  bool resolve_names(Node& n) {
    if (n.op == Op::kBackref && !n.name.empty()) {
      auto it = names_.find(n.name);
      if (it == names_.end()) return false;
      n.index = it->second;
    }
    for (Node& k : n.kids)
      if (!resolve_names(k)) return false;
    return true;
  }

  std::u32string_view s_;
  Program& p_;
  size_t i_ = 0;
  bool failed_ = false;
  int total_captures_ = 0;
  int next_capture_ = 1;
  std::map<std::u32string, int> names_;
};

}  // namespace

std::optional<Regexp> Regexp::compile(std::u32string_view source, bool ignore_case) {
  auto program = std::make_shared<Program>();
  program->ignore_case = ignore_case;
  Parser parser(source, *program);
  if (!parser.run()) return std::nullopt;
  for (icu::UnicodeSet& set : program->sets) set.freeze();
  return Regexp(std::move(program));
}

size_t Regexp::capture_count() const { return static_cast<size_t>(program_->captures); }

}  // namespace urlpattern::detail
