// The matcher: backtracking over the parsed tree, code point by code point,
// with continuations, as ECMAScript's matcher semantics are written. Every
// node visited and every character scanned spends a step of a fixed budget;
// a match that runs out of steps (or of its share of the stack) fails with
// the reason, so a pathological expression costs bounded time and never
// yields a match it did not finish.
#include "regexp.h"

#include "regexp_program.h"

#include <algorithm>
#include <cstdint>

namespace urlpattern::detail {

namespace {

using Program = Regexp::Program;

// A non-owning callable reference for continuations; the matcher passes
// lambdas down the stack and never stores them.
class Cont {
 public:
  template <class F>
  Cont(const F& f) : obj_(&f), call_([](const void* o, size_t p) { return (*static_cast<const F*>(o))(p); }) {}
  bool operator()(size_t pos) const { return call_(obj_, pos); }

 private:
  const void* obj_;
  bool (*call_)(const void*, size_t);
};

class Matcher {
 public:
  Matcher(const Program& p, std::u32string_view in, uint64_t step_budget)
      : p_(p), in_(in), caps_(static_cast<size_t>(p.captures + 1)), budget_(step_budget), steps_left_(step_budget) {}

  Regexp::Search run() {
    // "^" (there is no multiline flag) matches at the start only, so an
    // expression that begins with it needs no other start positions.
    const Node& first = p_.root.op == Op::kSeq && !p_.root.kids.empty() ? p_.root.kids[0] : p_.root;
    const size_t last_start = first.op == Op::kStart ? 0 : in_.size();
    // Once stopped, every node fails, but a continuation past a negative
    // look-around could still report success: the whole match only counts
    // when it finished within the budget.
    for (size_t start = 0; start <= last_start && !stopped_; ++start) {
      std::fill(caps_.begin(), caps_.end(), Regexp::Capture{});
      size_t end = start;
      const auto done = [this, &end](size_t e) {
        end = e;
        return !stopped_;
      };
      if (match(p_.root, start, done) && !stopped_)
        return {Regexp::Outcome::kMatch, std::vector<Regexp::Capture>(caps_.begin() + 1, caps_.end()),
                {start, end}, used()};
    }
    return {stopped_ ? Regexp::Outcome::kBudget : Regexp::Outcome::kNoMatch, {}, {}, used()};
  }

 private:
  bool equal(char32_t input, char32_t pattern) const {
    return p_.ignore_case ? fold(input) == pattern : input == pattern;
  }

  bool is_word(size_t pos) const {
    if (pos >= in_.size()) return false;
    const char32_t c = in_[pos];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return true;
    return p_.ignore_case && (c == 0x017F || c == 0x212A);
  }

  // Does the one-character node `n` accept the character at `pos`?
  bool single(const Node& n, size_t pos) const {
    if (pos >= in_.size()) return false;
    switch (n.op) {
      case Op::kChar: return equal(in_[pos], n.ch);
      case Op::kSet: return p_.sets[n.set].contains(static_cast<UChar32>(in_[pos]));
      case Op::kAny: return !is_line_terminator(in_[pos]);
      default: return false;
    }
  }

  static bool is_single(const Node& n) { return n.op == Op::kChar || n.op == Op::kSet || n.op == Op::kAny; }

  uint64_t used() const { return budget_ - steps_left_; }

  // Takes `n` steps from the budget; false (and stopped from then on) when
  // there were not that many left.
  bool spend(uint64_t n) {
    if (stopped_) return false;
    if (steps_left_ < n) {
      steps_left_ = 0;
      stopped_ = true;
      return false;
    }
    steps_left_ -= n;
    return true;
  }

  bool match(const Node& n, size_t pos, Cont k) {
    if (!spend(1)) return false;
    switch (n.op) {
      case Op::kChar:
      case Op::kSet:
      case Op::kAny:
        return single(n, pos) && k(pos + 1);
      case Op::kStart:
        return pos == 0 && k(pos);
      case Op::kEnd:
        return pos == in_.size() && k(pos);
      case Op::kWordBoundary:
      case Op::kNotWordBoundary:
        return ((is_word_before(pos) != is_word(pos)) == (n.op == Op::kWordBoundary)) && k(pos);
      case Op::kGroup:
        return group(n, pos, k);
      case Op::kSeq:
        return sequence(n, 0, pos, k);
      case Op::kAlt:
        for (const Node& alt : n.kids)
          if (match(alt, pos, k)) return true;
        return false;
      case Op::kRepeat:
        if (is_single(n.kids[0])) return repeat_single(n, pos, k);
        return repeat(n, n.min, n.max, pos, k);
      case Op::kBackref:
        return backref(n, pos, k);
      case Op::kLook:
        return look(n, pos, k);
    }
    return false;
  }

  bool is_word_before(size_t pos) const { return pos > 0 && is_word(pos - 1); }

  bool group(const Node& n, size_t pos, Cont k) {
    return match(n.kids[0], pos, [&](size_t end) {
      Regexp::Capture& cap = caps_[static_cast<size_t>(n.index)];
      const Regexp::Capture old = cap;
      cap = std::make_pair(pos, end);
      if (k(end)) return true;
      caps_[static_cast<size_t>(n.index)] = old;
      return false;
    });
  }

  bool backref(const Node& n, size_t pos, Cont k) {
    const Regexp::Capture& cap = caps_[static_cast<size_t>(n.index)];
    if (!cap) return k(pos);
    const size_t len = cap->second - cap->first;
    if (pos + len > in_.size() || !spend(len)) return false;
    for (size_t j = 0; j < len; ++j) {
      const char32_t a = in_[cap->first + j], b = in_[pos + j];
      if (p_.ignore_case ? fold(a) != fold(b) : a != b) return false;
    }
    return k(pos + len);
  }

  size_t stack_used() const {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here < stack_start_ ? stack_start_ - here : here - stack_start_;
  }

  bool sequence(const Node& n, size_t i, size_t pos, Cont k) {
    if (i == n.kids.size()) return k(pos);
    return match(n.kids[i], pos, [&](size_t next) { return sequence(n, i + 1, next, k); });
  }

  // A quantified single character: count the run, then hand each length to
  // the continuation, longest first when greedy. No recursion per character,
  // so long inputs do not deepen the stack.
  bool repeat_single(const Node& n, size_t pos, Cont k) {
    const size_t limit = n.max < 0 ? in_.size() - pos : static_cast<size_t>(n.max);
    size_t run = 0;
    while (run < limit && single(n.kids[0], pos + run)) ++run;
    if (!spend(run)) return false;
    const size_t min = static_cast<size_t>(n.min);
    if (run < min) return false;
    if (n.greedy) {
      for (size_t c = run + 1; c-- > min;)
        if (k(pos + c)) return true;
      return false;
    }
    for (size_t c = min; c <= run; ++c)
      if (k(pos + c)) return true;
    return false;
  }

  // ECMAScript's RepeatMatcher: captures inside the atom start undefined on
  // each iteration, and an iteration past the minimum may not match empty.
  bool repeat(const Node& n, int min, int max, size_t pos, Cont k) {
    // Only here does the recursion grow with the input (once per
    // iteration), so an input with very many repetitions (thousands of
    // path segments against "/:segment+") could exhaust the thread's
    // stack. Once the match has used its share of the stack it fails
    // instead. Single characters repeat without recursing (above), so "*"
    // and plain segment wildcards are not limited by input length.
    if (stopped_ || stack_used() > kStackBudget) {
      stopped_ = true;
      return false;
    }
    if (max == 0) return k(pos);
    auto next = [&](size_t end) {
      if (min == 0 && end == pos) return false;
      return repeat(n, min == 0 ? 0 : min - 1, max < 0 ? -1 : max - 1, end, k);
    };
    std::vector<Regexp::Capture> saved;
    auto clear = [&] {
      if (n.cap_first > n.cap_last) return;
      saved.assign(caps_.begin() + n.cap_first, caps_.begin() + n.cap_last + 1);
      for (int c = n.cap_first; c <= n.cap_last; ++c) caps_[static_cast<size_t>(c)].reset();
    };
    auto restore = [&] { std::copy(saved.begin(), saved.end(), caps_.begin() + n.cap_first); };
    if (min > 0 || n.greedy) {
      clear();
      if (match(n.kids[0], pos, next)) return true;
      restore();
      return min == 0 && k(pos);
    }
    if (k(pos)) return true;
    clear();
    if (match(n.kids[0], pos, next)) return true;
    restore();
    return false;
  }

  bool look(const Node& n, size_t pos, Cont k) {
    const std::vector<Regexp::Capture> saved = caps_;
    bool found = false;
    if (n.behind) {
      // The body must end exactly here; try the nearest start first.
      for (size_t start = pos + 1; start-- > 0 && !found && !stopped_;)
        found = match(n.kids[0], start, [pos](size_t end) { return end == pos; });
    } else {
      found = match(n.kids[0], pos, [](size_t) { return true; });
    }
    if (stopped_) return false;  // the body did not finish: no answer either way
    if (n.negate) {
      caps_ = saved;
      return !found && k(pos);
    }
    if (found && k(pos)) return true;
    caps_ = saved;
    return false;
  }

  // An eighth of a default thread stack (8 MiB): hundreds of repetitions
  // of a group even in a sanitizer build, thousands in a release build.
  static constexpr size_t kStackBudget = 1024 * 1024;

  const Program& p_;
  std::u32string_view in_;
  std::vector<Regexp::Capture> caps_;
  const uintptr_t stack_start_ = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  const uint64_t budget_;
  uint64_t steps_left_;
  // Out of steps or of stack: nothing matches any more.
  bool stopped_ = false;
};

}  // namespace

Regexp::Search Regexp::search(std::u32string_view input, uint64_t step_budget) const {
  return Matcher(*program_, input, step_budget).run();
}

std::optional<std::vector<Regexp::Capture>> Regexp::exec(std::u32string_view input) const {
  Search s = search(input);
  if (s.outcome != Outcome::kMatch) return std::nullopt;
  return std::move(s.captures);
}

}  // namespace urlpattern::detail
