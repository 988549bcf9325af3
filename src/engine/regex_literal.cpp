#include "engine/regex_literal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarvex {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// What the item just read is to a quantifier after it.
enum class Item {
  None,     // nothing yet, or an alternative just began: a quantifier here is not understood
  Literal,  // a character now at the end of the run
  Other,    // anything that ended the run (a class, an escape, an assertion, a group)
  Ignored,  // an empty \Q\E or a comment: what a quantifier after it binds to is not followed
};

// A conservative reading of the pattern: the top-level sequence is followed item by item, and
// the characters that must match one after another form runs. A quantifier allowing zero takes
// its character out of the run; any other ends the run after it. Groups are read the same way;
// a group that must match once contributes its own best run.
class Reader {
 public:
  Reader(std::string_view pattern, bool case_sensitive)
      : p_(pattern), caseless_(!case_sensitive) {}

  std::optional<RequiredLiteral> run() {
    bool alternatives = false;
    std::string best = sequence(0, alternatives);
    if (failed_ || alternatives || pos_ != p_.size() || best.empty()) return std::nullopt;
    return RequiredLiteral{std::move(best), caseless_};
  }

 private:
  // What a sequence has read so far: its longest finished run, the run being built, where that
  // run's last character begins (a quantifier allowing zero takes it out) and what the last item
  // was to a quantifier after it.
  struct Runs {
    std::string best;
    std::string run;
    std::size_t last_start = 0;
    Item item = Item::None;

    // The run ends here; it is kept if it is the longest yet.
    void end_run() {
      if (run.size() > best.size()) best = run;
      run.clear();
    }
    // The run ends with something that is not a literal.
    void end_with_other() {
      end_run();
      item = Item::Other;
    }
  };

  // Reads up to the ')' that closes a group at `depth` (or the end at depth 0) and answers its
  // longest required run; `alternatives` tells whether a '|' stood at its own level.
  std::string sequence(int depth, bool& alternatives) {
    Runs runs;
    while (pos_ < p_.size() && !failed_) {
      const char c = p_[pos_];
      if (c == ')') {
        if (depth == 0) fail();
        break;
      }
      if (starts_quantifier(c)) {
        apply_quantifier(runs);
        continue;
      }
      commit_group(runs.best);
      if (c == '|') {
        alternative(runs);
        alternatives = true;
      } else if (c == '\\') {
        escape(runs);
      } else if (c == '[') {
        character_class(runs);
      } else if (c == '(') {
        subgroup(runs);
      } else if (c == '.' || c == '^' || c == '$') {
        any_or_anchor(runs);
      } else {
        literal(runs);
      }
    }
    if (failed_) return {};
    commit_group(runs.best);
    runs.end_run();
    return runs.best;
  }

  static bool starts_quantifier(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

  // A quantifier: allowing zero, it takes the last character out of the run; any other ends the
  // run after it. A group just closed counts only when the quantifier requires it at least once.
  // One after nothing (or after an ignored item) is not understood.
  void apply_quantifier(Runs& runs) {
    std::size_t min = 0;
    if (!read_quantifier(min)) {
      fail();
      return;
    }
    switch (runs.item) {
      case Item::Literal:
        if (min == 0) runs.run.resize(runs.last_start);
        runs.end_run();
        break;
      case Item::Other: break;
      case Item::None:
      case Item::Ignored: fail(); return;
    }
    if (min == 0 && group_candidate_) group_candidate_->clear();
    commit_group(runs.best);
    runs.item = Item::Other;
  }

  // '|': the run ends, and a quantifier right after has nothing to bind to.
  void alternative(Runs& runs) {
    runs.end_run();
    ++pos_;
    runs.item = Item::None;
  }

  // A group: its own best run may count (group(), commit_group); it ends the run around it.
  void subgroup(Runs& runs) {
    runs.end_run();
    group();
    runs.item = Item::Other;
  }

  // '.', '^' or '$': any one character or an assertion ends the run.
  void any_or_anchor(Runs& runs) {
    runs.end_with_other();
    ++pos_;
  }

  // [...]: a set of characters ends the run.
  void character_class(Runs& runs) {
    runs.end_run();
    if (!skip_class()) {
      fail();
      return;
    }
    runs.item = Item::Other;
  }

  // One character as written, whole (a UTF-8 sequence cut short is not followed).
  void literal(Runs& runs) {
    const std::size_t n = utf8_length(static_cast<unsigned char>(p_[pos_]));
    if (pos_ + n > p_.size()) {
      fail();
      return;
    }
    add_char(runs, p_.substr(pos_, n));
    pos_ += n;
  }

  // A character that must match: it extends the run, unless it can never be inside a line (a
  // line feed) or, caseless, matches more than its own two cases; then it ends the run.
  void add_char(Runs& runs, std::string_view ch) {
    const char c = ch[0];
    const bool kept = c != '\n' && (!caseless_ || (static_cast<unsigned char>(c) < 0x80 && c != 'k' && c != 'K' &&
                                                     c != 's' && c != 'S'));
    if (!kept) {
      runs.end_with_other();
      return;
    }
    runs.last_start = runs.run.size();
    if (caseless_ && c >= 'A' && c <= 'Z') runs.run.push_back(static_cast<char>(c + 32));
    else runs.run.append(ch);
    runs.item = Item::Literal;
  }

  void fail() { failed_ = true; }

  // A group's run counts once no quantifier allowing zero follows it.
  void commit_group(std::string& best) {
    if (group_candidate_ && group_candidate_->size() > best.size()) best = *group_candidate_;
    group_candidate_.reset();
  }

  // *, +, ?, {n}, {n,}, {n,m}, each perhaps followed by a lazy or possessive mark.
  bool read_quantifier(std::size_t& min) {
    const char c = p_[pos_];
    if (c == '{') {
      std::size_t i = pos_ + 1;
      const std::size_t digits = i;
      min = 0;
      while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') min = std::min<std::size_t>(min * 10 + (p_[i++] - '0'), 100000);
      if (i == digits) return false;
      if (i < p_.size() && p_[i] == ',') {
        ++i;
        while (i < p_.size() && p_[i] >= '0' && p_[i] <= '9') ++i;
      }
      if (i >= p_.size() || p_[i] != '}') return false;
      pos_ = i + 1;
    } else {
      min = c == '+' ? 1 : 0;
      ++pos_;
    }
    if (pos_ < p_.size() && (p_[pos_] == '?' || p_[pos_] == '+')) ++pos_;
    // A second quantifier right after is not followed.
    return pos_ >= p_.size() || !starts_quantifier(p_[pos_]);
  }

  // A backslash and what follows: a quoted run (\Q...\E), an escaped character, or a class,
  // an assertion or a named property, which end the run. Escapes of a length that varies are not
  // followed.
  void escape(Runs& runs) {
    if (pos_ + 1 >= p_.size()) {
      fail();
      return;
    }
    const char e = p_[pos_ + 1];
    pos_ += 2;
    if (e == 'Q') {
      const std::size_t close = p_.find("\\E", pos_);
      const std::size_t stop = close == std::string_view::npos ? p_.size() : close;
      if (stop == pos_) runs.item = Item::Ignored;
      while (pos_ < stop) {
        const std::size_t n = utf8_length(static_cast<unsigned char>(p_[pos_]));
        if (pos_ + n > stop) {
          fail();
          return;
        }
        add_char(runs, p_.substr(pos_, n));
        pos_ += n;
      }
      if (close != std::string_view::npos) pos_ = close + 2;
      return;
    }
    if (e == 'E') {
      runs.item = Item::Ignored;
      return;
    }
    if (static_cast<unsigned char>(e) >= 0x80) {
      fail();
      return;
    }
    if (!is_ascii_alnum(e)) {
      add_char(runs, std::string_view(&p_[pos_ - 1], 1));
      return;
    }
    switch (e) {
      case 't': add_char(runs, "\t"); return;
      case 'r': add_char(runs, "\r"); return;
      case 'f': add_char(runs, "\f"); return;
      case 'e': add_char(runs, "\x1B"); return;
      case 'a': add_char(runs, "\a"); return;
      case 'd': case 'D': case 'w': case 'W': case 's': case 'S': case 'h': case 'H':
      case 'v': case 'V': case 'R': case 'X': case 'n':
      case 'b': case 'B': case 'A': case 'z': case 'Z': case 'G': case 'K':
        runs.end_with_other();
        return;
      case 'N':
        if (pos_ < p_.size() && p_[pos_] == '{') break;
        runs.end_with_other();
        return;
      case 'p': case 'P':
        if (pos_ < p_.size() && p_[pos_] == '{') {
          const std::size_t close = p_.find('}', pos_);
          if (close == std::string_view::npos) break;
          pos_ = close + 1;
        } else if (pos_ < p_.size() && is_ascii_alnum(p_[pos_])) {
          ++pos_;
        } else {
          break;
        }
        runs.end_with_other();
        return;
      default: break;
    }
    fail();  // octal, hexadecimal, control, back references and the like: their length varies
  }

  // [...] up to its closing bracket; nested brackets (POSIX classes) and escapes whose length
  // is unclear are not followed.
  bool skip_class() {
    std::size_t i = pos_ + 1;
    if (i < p_.size() && p_[i] == '^') ++i;
    if (i < p_.size() && p_[i] == ']') ++i;
    while (i < p_.size()) {
      const char c = p_[i];
      if (c == ']') {
        pos_ = i + 1;
        return true;
      }
      if (c == '[') return false;
      if (c == '\\') {
        if (i + 1 >= p_.size()) return false;
        const char e = p_[i + 1];
        if (e == 'Q' || e == 'E' || e == 'c') return false;
        i += 2;
        continue;
      }
      ++i;
    }
    return false;
  }

  // A group: capturing, non-capturing, atomic and named ones are read for their run; lookarounds
  // and branch resets only passed over. Anything else starting "(?" or "(*" is not followed.
  void group() {
    std::size_t i = pos_ + 1;
    bool counts = true;
    if (i < p_.size() && p_[i] == '*') {
      fail();
      return;
    }
    if (i < p_.size() && p_[i] == '?') {
      ++i;
      if (i >= p_.size()) {
        fail();
        return;
      }
      const char k = p_[i];
      auto name_then = [&](std::size_t from, char close) -> bool {
        std::size_t j = from;
        while (j < p_.size() && (is_ascii_alnum(p_[j]) || p_[j] == '_')) ++j;
        if (j == from || j >= p_.size() || p_[j] != close) return false;
        i = j + 1;
        return true;
      };
      if (k == ':' || k == '>') {
        ++i;
      } else if (k == '=' || k == '!' || k == '|') {
        ++i;
        counts = false;
      } else if (k == '<' && i + 1 < p_.size() && (p_[i + 1] == '=' || p_[i + 1] == '!')) {
        i += 2;
        counts = false;
      } else if (k == '<' || k == '\'') {
        if (!name_then(i + 1, k == '<' ? '>' : '\'')) {
          fail();
          return;
        }
      } else if (k == 'P' && i + 1 < p_.size() && p_[i + 1] == '<') {
        if (!name_then(i + 2, '>')) {
          fail();
          return;
        }
      } else if (k == '#') {
        const std::size_t close = p_.find(')', i);
        if (close == std::string_view::npos) {
          fail();
          return;
        }
        pos_ = close + 1;
        if (pos_ < p_.size() && starts_quantifier(p_[pos_])) fail();
        return;
      } else {
        fail();  // options, recursion, conditionals, callouts, back references by name
        return;
      }
    }
    pos_ = i;
    bool alternatives = false;
    std::string inner = sequence(1, alternatives);
    if (failed_) return;
    if (pos_ >= p_.size() || p_[pos_] != ')') {
      fail();
      return;
    }
    ++pos_;
    if (counts && !alternatives && !inner.empty()) group_candidate_ = std::move(inner);
  }

  std::string_view p_;
  bool caseless_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::optional<std::string> group_candidate_;  // the run of the group just closed
};

// How common a byte is in text, roughly (higher is more common): the scan looks for the
// literal's rarest byte and compares the rest where it shows.
int commonness_of(unsigned char b) {
  static constexpr std::string_view BY_FREQUENCY = "etaoinshrdlcumwfgypbvkjxqz";
  if (b == ' ') return 255;
  if (b >= 'a' && b <= 'z') return 200 - 3 * static_cast<int>(BY_FREQUENCY.find(static_cast<char>(b)));
  if (b >= 'A' && b <= 'Z') return 80 - 2 * static_cast<int>(BY_FREQUENCY.find(static_cast<char>(b + 32)));
  if (b >= '0' && b <= '9') return 110;
  if (b == '\t' || b == '\r') return 100;
  if (std::string_view(".,;:()\"'=_-/<>{}*#").find(static_cast<char>(b)) != std::string_view::npos) return 90;
  if (b >= 0x80) return 70;
  return 40;
}

int commonness(unsigned char b) {
  static const auto table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(commonness_of(static_cast<unsigned char>(i)));
    return t;
  }();
  return table[b];
}

std::size_t rarest_index(std::string_view needle) {
  std::size_t best = 0;
  for (std::size_t k = 1; k < needle.size(); ++k) {
    if (commonness(static_cast<unsigned char>(needle[k])) < commonness(static_cast<unsigned char>(needle[best])))
      best = k;
  }
  return best;
}

bool equal_caseless_ascii(const char* at, std::string_view needle) {
  for (std::size_t k = 0; k < needle.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(at[k]);
    if (c >= 'A' && c <= 'Z') c += 32;
    if (c != static_cast<unsigned char>(needle[k])) return false;
  }
  return true;
}

// The first byte in [p, end) equal to `lower` (a lower-case letter: in either case; otherwise
// itself), eight bytes at a time: the lowest flagged byte of the zero-byte test is exact.
const char* find_byte_caseless(const char* p, const char* end, unsigned char lower) {
  const bool letter = lower >= 'a' && lower <= 'z';
  if (!letter) {
    const void* hit = std::memchr(p, lower, static_cast<std::size_t>(end - p));
    return hit ? static_cast<const char*>(hit) : end;
  }
#if defined(__SSE2__)
  // Sixteen bytes at a time: b | 0x20 equals a lower-case letter for exactly its two cases.
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i wanted_byte = _mm_set1_epi8(static_cast<char>(lower));
  while (end - p >= 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(here, case_bit), wanted_byte));
    if (hits != 0) return p + std::countr_zero(static_cast<unsigned>(hits));
    p += 16;
  }
#endif
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  const std::uint64_t wanted = ONES * lower;
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t x = (word | (ONES * 0x20)) ^ wanted;
      const std::uint64_t zero = (x - ONES) & ~x & HIGHS;
      if (zero) return p + (std::countr_zero(zero) >> 3);
      p += 8;
    }
  }
  while (p < end && (static_cast<unsigned char>(*p) | 0x20) != lower) ++p;
  return p;
}

// Inside [...]: whether no item can take a line feed. Only plain characters, ranges of plain
// characters above LF and escapes that never take one are understood.
bool class_within_a_line(std::string_view p, std::size_t& pos) {
  std::size_t i = pos + 1;
  if (i < p.size() && p[i] == '^') return false;  // a negated class takes a line feed
  bool first = true;
  while (i < p.size()) {
    const char c = p[i];
    if (c == ']' && !first) {
      pos = i + 1;
      return true;
    }
    first = false;
    if (c == '[' || c == '\n') return false;
    if (c == '\\') {
      if (i + 1 >= p.size()) return false;
      const char e = p[i + 1];
      if (!(e == 'd' || e == 'w' || e == 'S' || e == 'V' || e == 'h' || e == 't' ||
            (static_cast<unsigned char>(e) < 0x80 && !is_ascii_alnum(e))))
        return false;
      i += 2;
      if (i < p.size() && p[i] == '-' && i + 1 < p.size() && p[i + 1] != ']') return false;
      continue;
    }
    const std::size_t n = utf8_length(static_cast<unsigned char>(c));
    if (i + n + 1 < p.size() && p[i + n] == '-' && p[i + n + 1] != ']') {
      // A range: from a plain character above the line feed to another plain character.
      if (static_cast<unsigned char>(c) <= '\n' || p[i + n + 1] == '\\' || p[i + n + 1] == '[') return false;
      i += n + 1 + utf8_length(static_cast<unsigned char>(p[i + n + 1]));
      continue;
    }
    i += n;
  }
  return false;
}

}  // namespace

bool matches_within_a_line(std::string_view p) {
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    switch (c) {
      case '^': case '$': case '\n': return false;
      case '[':
        if (!class_within_a_line(p, i)) return false;
        continue;
      case '(':
        // Groups with or without a capture; not atomic ones, lookarounds, options or verbs.
        if (i + 1 < p.size() && p[i + 1] == '*') return false;
        if (i + 1 < p.size() && p[i + 1] == '?') {
          if (i + 2 >= p.size()) return false;
          const char k = p[i + 2];
          if (k == ':') {
            i += 3;
          } else if ((k == '<' || k == '\'' || k == 'P') && i + 3 < p.size() &&
                     (is_ascii_alnum(p[i + 3]) || p[i + 3] == '_' || (k == 'P' && p[i + 3] == '<'))) {
            const char close = k == '\'' ? '\'' : '>';
            const std::size_t end = p.find(close, i + 3);
            if (end == std::string_view::npos) return false;
            i = end + 1;
          } else {
            return false;
          }
          continue;
        }
        ++i;
        continue;
      case '*': case '+': case '?': case '}':
        // Possessive quantifiers never give back, so a CR taken in the block could not be.
        ++i;
        if (i < p.size() && p[i] == '+') return false;
        continue;
      case '\\': {
        if (i + 1 >= p.size()) return false;
        const char e = p[i + 1];
        if (e == 'Q') {
          const std::size_t close = p.find("\\E", i + 2);
          const std::string_view quoted = p.substr(i + 2, close == std::string_view::npos ? std::string_view::npos : close - i - 2);
          if (quoted.find('\n') != std::string_view::npos) return false;
          i = close == std::string_view::npos ? p.size() : close + 2;
          continue;
        }
        if (e == 'd' || e == 'w' || e == 'S' || e == 'V' || e == 'h' || e == 'b' || e == 'B' || e == 't' ||
            e == 'E' || (static_cast<unsigned char>(e) < 0x80 && !is_ascii_alnum(e))) {
          i += 2;
          continue;
        }
        return false;
      }
      default:
        i += utf8_length(static_cast<unsigned char>(c));
        continue;
    }
  }
  return true;
}

std::optional<RequiredLiteral> extract_required_literal(std::string_view pattern, bool case_sensitive) {
  return Reader(pattern, case_sensitive).run();
}

std::size_t find_required_literal(const RequiredLiteral& literal, std::string_view text) {
  const std::string_view needle = literal.bytes;
  if (needle.size() > text.size()) return std::string_view::npos;
  const std::size_t k = rarest_index(needle);
  const auto anchor = static_cast<unsigned char>(needle[k]);
  // The anchor byte is looked for where a whole occurrence still fits around it.
  const char* p = text.data() + k;
  const char* const end = text.data() + (text.size() - needle.size()) + k + 1;
  while (p < end) {
    const char* hit;
    if (literal.caseless) {
      hit = find_byte_caseless(p, end, anchor);
    } else {
      const void* found = std::memchr(p, anchor, static_cast<std::size_t>(end - p));
      hit = found ? static_cast<const char*>(found) : end;
    }
    if (hit == end) break;
    const char* at = hit - k;
    if (literal.caseless ? equal_caseless_ascii(at, needle) : std::memcmp(at, needle.data(), needle.size()) == 0)
      return static_cast<std::size_t>(at - text.data());
    p = hit + 1;
  }
  return std::string_view::npos;
}

}  // namespace quarvex
