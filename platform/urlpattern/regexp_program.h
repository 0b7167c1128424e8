// What the regular expression parser hands the matcher: a tree of nodes and
// the character sets they refer to. Internal to the two.
#pragma once

#include <unicode/uchar.h>
#include <unicode/uniset.h>

#include <deque>
#include <string>
#include <vector>

#include "regexp.h"

namespace urlpattern::detail {

enum class Op { kChar, kSet, kAny, kStart, kEnd, kWordBoundary, kNotWordBoundary, kGroup, kSeq, kAlt,
                kRepeat, kBackref, kLook };

struct Node {
  Op op = Op::kSeq;
  char32_t ch = 0;         // kChar (folded when ignoring case)
  size_t set = 0;          // kSet: index into Program::sets
  int index = 0;           // kGroup: its capture number; kBackref: the referenced one
  int min = 0, max = -1;   // kRepeat; max -1 is unbounded
  bool greedy = true;      // kRepeat
  bool negate = false;     // kLook
  bool behind = false;     // kLook
  int cap_first = 1, cap_last = 0;  // kRepeat: the captures inside, cleared per iteration
  std::u32string name;     // kBackref by name until resolved
  std::vector<Node> kids;
};

struct Regexp::Program {
  Node root;
  std::deque<icu::UnicodeSet> sets;  // frozen once parsed
  int captures = 0;
  bool ignore_case = false;
};

inline bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

// Simple case folding, what the "i" flag compares with under "v".
inline char32_t fold(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace urlpattern::detail
