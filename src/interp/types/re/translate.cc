/*
 * Rewrites a regular expression in Python's syntax into the engine's in one pass from left to
 * right, without building a tree. Parsing descends from alternatives to sequences to single items,
 * and a group's body goes back to the alternatives one level deeper. The steps share one read
 * position and one growing output, so each must leave the position just past what it has consumed.
 * References to groups that have not been opened yet are put aside and judged at the end, when the
 * number of groups is known. Along the way, pairs of output and source offsets are recorded, which
 * later turn an engine offset into a position in the source.
 */
#include "interp/types/re/translate.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/result.h"
#include "interp/parse/ident.h"
#include "unicode/unicode16.h"
#include "unicode/utf8.h"

namespace jeq::interp::re {
namespace {

// Python's str white space (\s): what str.isspace() accepts.
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}"
    "\\x{3000}";
// Skipped between items in verbose mode. This is a short ASCII list, apart from the wider set that
// \s matches.
constexpr std::string_view kVerboseSpace = " \t\n\r\v\f";
// No text past this compiles into the engine's 64 KiB of code: the
// translation stops there instead of growing with a hostile pattern.
constexpr size_t kMaxEngineText = 4u << 20;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_digit(c) || is_ascii_letter(c); }

// Writing a code point as a number keeps it from being read as syntax: "]" becomes \x{5d}, which
// cannot close a class. Even eight hex digits fit the buffer.
std::string hex_item(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(cp));
  return buf;
}

// One member of a character class.
struct ClassItem {
  // Char uses lo alone, Range uses lo and hi with both ends included, and Category uses only the
  // letter.
  enum class Kind : uint8_t { Char, Range, Category };
  Kind kind = Kind::Char;
  char32_t lo = 0;
  char32_t hi = 0;
  char category = 0;  // d D s S w W
};

// An escape as Python reads it: a literal code point, a category, an
// assertion, or a group reference.
struct Escape {
  // The kind tells which field counts: cp for Literal, letter for Category and Assertion, group
  // for GroupRef.
  enum class Kind : uint8_t { Literal, Category, Assertion, GroupRef };
  Kind kind = Kind::Literal;
  char32_t cp = 0;
  char letter = 0;
  uint32_t group = 0;
};

// Holds the state of one translation. run() moves the output away at its end, so an object serves
// for a single run.
class Translator {
 public:
  explicit Translator(std::string_view src) : src_(src) {}

  Result<Translation, PatternFault> run() {
    // The wrapping group keeps the callout in front of every alternative. Without it, "a|b" would
    // put the callout in the first branch only.
    out_.text = "(?C" + std::to_string(kDeadlineCallout) + ")(?:";
    JEQ_TRY(parse_sub(0, true));
    // parse_sub stops only at a ")" or at the end, so text left over here starts with a ")" that
    // no group opened, as in "a)".
    if (pos_ < src_.size()) return fail(pos_, "General parsing error: unbalanced parenthesis");
    // A conditional may name a group that opens later, so "(?(1)a)(b)" passes. A back reference
    // may not: "\2(a)(b)" is a parse fault because group 2 exists but comes later, while "(a)\3"
    // is a compile fault because there is no group 3.
    for (const Deferred& d : deferred_) {
      if (d.group > out_.groups) {
        if (d.conditional)
          return fail(d.position, "General parsing error: invalid group reference " + std::to_string(d.group));
        return err(PatternFault{PatternFault::Kind::Compile, d.position,
                                "Invalid back reference to group " + std::to_string(d.group)});
      }
      if (!d.conditional) {
        return fail(d.position, "General parsing error: invalid group reference " + std::to_string(d.group));
      }
    }
    out_.text += ")";
    std::sort(out_.names.begin(), out_.names.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return std::move(out_);
  }

 private:
  // A reference checked once every group is known.
  struct Deferred {
    // The position is where the reference begins, so that a fault found at the end still points at
    // it.
    uint32_t group = 0;
    size_t position = 0;
    bool conditional = false;
  };

  static Result<void, PatternFault> fault(size_t position, std::string detail) {
    return err(PatternFault{PatternFault::Kind::Parse, position, std::move(detail)});
  }
  // The default type serves run(); functions with another result type name theirs, as in
  // fail<ItemKind>.
  template <class T = Translation>
  static Result<T, PatternFault> fail(size_t position, std::string detail) {
    return err(PatternFault{PatternFault::Kind::Parse, position, std::move(detail)});
  }

  bool at_end() const { return pos_ >= src_.size(); }
  // Returning a NUL at the end lets callers compare the next character without a bounds check. A
  // NUL in the pattern looks the same, so the end itself is tested with at_end().
  char peek() const { return at_end() ? '\0' : src_[pos_]; }
  // Must run before an item's text is written, so that the pair points at the item's first byte in
  // both texts. The output only grows, which keeps the pairs ascending.
  void mark() { out_.offsets.emplace_back(out_.text.size(), pos_); }

  // The code point at the position (the handed text is valid UTF-8).
  char32_t take_char() {
    char32_t cp = 0;
    // On a failed decode one raw byte is taken, so the position still moves forward and the
    // parsing loops end.
    if (!unicode::utf8_decode(src_, pos_, cp)) cp = static_cast<unsigned char>(src_[pos_++]);
    return cp;
  }

  // A comment stops at its newline, which the next round then drops as white space.
  void skip_verbose() {
    while (!at_end()) {
      if (kVerboseSpace.find(src_[pos_]) != std::string_view::npos) {
        ++pos_;
      } else if (src_[pos_] == '#') {
        while (!at_end() && src_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // Letters and digits stay bare, because a backslash would turn them into escapes. Other
  // printable ASCII gets a backslash, so "." becomes "\.", and space and control characters become
  // hex, so a space is \x{20}.
  void emit_literal(char32_t cp) {
    if (cp < 0x80 && is_ascii_alnum(static_cast<char>(cp))) {
      out_.text += static_cast<char>(cp);
    } else if (cp >= 0x21 && cp < 0x7f) {
      out_.text += '\\';
      out_.text += static_cast<char>(cp);
    } else if (cp >= 0x80) {
      unicode::utf8_append(out_.text, cp);
    } else {
      out_.text += hex_item(cp);
    }
  }

  // Alternatives up to a ")" or the end.
  Result<void, PatternFault> parse_sub(uint32_t depth, bool top) {
    bool first = true;
    for (;;) {
      // Global flags are accepted in the first top-level alternative only: "(?i)a|b" passes,
      // "a|(?i)b" is refused.
      JEQ_TRY(parse_sequence(depth, top && first));
      if (peek() != '|') return {};
      ++pos_;
      out_.text += '|';
      first = false;
    }
  }

  // The three flags below describe what a quantifier would apply to: whether there is an item at
  // all, whether the latest one is an assertion, and whether it already carries a quantifier.
  Result<void, PatternFault> parse_sequence(uint32_t depth, bool global_flags_allowed) {
    bool have_item = false;
    bool item_is_assertion = false;
    bool last_was_repeat = false;
    for (;;) {
      // Skipping also happens in front of a quantifier, so in verbose mode "a +" repeats the a.
      if (verbose_) skip_verbose();
      if (at_end()) return {};
      const char c = src_[pos_];
      if (c == '|' || c == ')') return {};
      if (c == '*' || c == '+' || c == '?' || c == '{') {
        const size_t here = pos_;
        std::string quantifier;
        if (c == '{') {
          auto q = read_braces();
          JEQ_TRY(q);
          if (!*q) {  // a literal brace
            // read_braces left the position on the brace, so it is stepped over here. The brace
            // counts as an ordinary item and may itself be repeated: "x{*" becomes "x\{*".
            ++pos_;
            mark();
            out_.text += "\\{";
            have_item = true;
            item_is_assertion = false;
            last_was_repeat = false;
            continue;
          }
          quantifier = **q;
        } else {
          ++pos_;
          quantifier = std::string(1, c);
        }
        // Refuses "*a", where nothing precedes, and "^*", where only an assertion does. Lookaround
        // groups come back as Item, so a quantifier may follow them.
        if (!have_item || item_is_assertion) return fault(here, "Target of repeat operator is invalid");
        if (last_was_repeat) return fault(here, "General parsing error: multiple repeat");
        if (peek() == '?' || peek() == '+') quantifier += src_[pos_++];
        out_.text += quantifier;
        last_was_repeat = true;
        continue;
      }
      last_was_repeat = false;
      // Checked before each item inside groups too, as nested bodies pass through this same loop.
      if (out_.text.size() > kMaxEngineText) {
        return fault(pos_, "General parsing error: regular expression is too large");
      }
      mark();
      // Several flag groups may follow one another at the start, as in "(?i)(?m)a", because they
      // return None and leave have_item false.
      auto item = parse_item(depth, global_flags_allowed && !have_item);
      JEQ_TRY(item);
      // A comment leaves the item state as it was, so in "a(?#note)*" the star still repeats the
      // a.
      if (*item == ItemKind::None) continue;
      have_item = true;
      item_is_assertion = *item == ItemKind::Assertion;
    }
  }

  // {m,n} at the position: the engine's quantifier, none when the brace is
  // a literal, or the fault of a bad range.
  Result<std::optional<std::string>, PatternFault> read_braces() {
    const size_t here = pos_;
    size_t p = pos_ + 1;
    auto digits = [&] {
      const size_t from = p;
      while (p < src_.size() && is_digit(src_[p])) ++p;
      return src_.substr(from, p - from);
    };
    if (p < src_.size() && src_[p] == '}') return std::optional<std::string>();
    const std::string_view lo = digits();
    std::string_view hi = lo;
    bool comma = false;
    if (p < src_.size() && src_[p] == ',') {
      comma = true;
      ++p;
      hi = digits();
    }
    if (p >= src_.size() || src_[p] != '}') return std::optional<std::string>();
    pos_ = p + 1;
    auto number = [](std::string_view d) {
      uint64_t v = 0;
      // Capping at UINT32_MAX after each digit keeps any number of digits from overflowing the
      // 64-bit value.
      for (char ch : d) v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(ch - '0'), UINT32_MAX);
      return v;
    };
    const uint64_t min = lo.empty() ? 0 : number(lo);
    // Only an explicit upper bound is compared, so "{3,2}" is a fault while "{3,}" stays
    // open-ended.
    if (!hi.empty() && number(hi) < min) {
      return err(PatternFault{PatternFault::Kind::Parse, here, "Invalid repeat syntax"});
    }
    // The quantifier is rebuilt from the numbers rather than copied: "{,5}" becomes "{0,5}" and
    // "{007}" becomes "{7}".
    std::string q = "{" + std::to_string(min);
    if (comma) q += ",";
    if (comma && !hi.empty()) q += std::to_string(number(hi));
    return std::optional<std::string>(q + "}");
  }

  // None means that nothing was added that a quantifier could repeat, as after a comment or global
  // flags.
  enum class ItemKind : uint8_t { None, Item, Assertion };

  // The caller has already ruled out the end of the text, "|", ")" and quantifiers, so the first
  // byte can be read directly. A lone "]" or "}" falls to the default and is escaped as a literal.
  Result<ItemKind, PatternFault> parse_item(uint32_t depth, bool global_flags_allowed) {
    const char c = src_[pos_];
    switch (c) {
      case '(': return parse_group(depth, global_flags_allowed);
      case '[': {
        JEQ_TRY(parse_class());
        return ItemKind::Item;
      }
      case '.':
        ++pos_;
        out_.text += '.';
        return ItemKind::Item;
      case '^':
        ++pos_;
        out_.text += '^';
        return ItemKind::Assertion;
      case '$':
        ++pos_;
        out_.text += '$';
        return ItemKind::Assertion;
      case '\\': return parse_escape_item();
      default: emit_literal(take_char()); return ItemKind::Item;
    }
  }

  Result<ItemKind, PatternFault> parse_escape_item() {
    const size_t here = pos_;
    auto e = read_escape(false);
    JEQ_TRY(e);
    switch (e->kind) {
      case Escape::Kind::Literal: emit_literal(e->cp); return ItemKind::Item;
      case Escape::Kind::Assertion:
        // The engine's \Z would also match before a final newline, whereas Python's matches at the
        // very end only, which is the engine's \z.
        out_.text += e->letter == 'Z' ? std::string("\\z") : std::string("\\") + e->letter;
        return ItemKind::Assertion;
      case Escape::Kind::Category:
        if (e->letter == 's') {
          out_.text += "[" + std::string(kSpaceItems) + "]";
        } else if (e->letter == 'S') {
          out_.text += "[^" + std::string(kSpaceItems) + "]";
        } else {
          out_.text += std::string("\\") + e->letter;
        }
        return ItemKind::Item;
      case Escape::Kind::GroupRef: {
        // A number above the current count belongs to a group not opened yet and is left to run().
        // A known group whose body is still being read is refused at once, as in "(a\1)".
        if (e->group > out_.groups) {
          deferred_.push_back({e->group, here, false});
        } else if (e->group < open_.size() && open_[e->group]) {
          return fail<ItemKind>(here, "General parsing error: cannot refer to an open group");
        }
        // The braces keep the number apart from a digit that follows: "(a)\1(?#)0" gives "\g{1}0",
        // which cannot be read as group 10.
        out_.text += "\\g{" + std::to_string(e->group) + "}";
        return ItemKind::Item;
      }
    }
    return ItemKind::Item;
  }

  // Reads exactly `count` hex digits after the escape letter.
  Result<char32_t, PatternFault> hex_digits(size_t here, size_t count) {
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) {
      if (at_end() || !is_hex(src_[pos_]))
        return err(PatternFault{PatternFault::Kind::Parse, here, "Invalid hex escape"});
      const char h = src_[pos_++];
      v = v * 16 + static_cast<uint64_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    // Surrogates are refused along with values past the last code point, since UTF-8 has no
    // encoding for them.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
      return err(PatternFault{PatternFault::Kind::Parse, here, "Invalid codepoint for hex or unicode escape"});
    }
    return static_cast<char32_t>(v);
  }

  // Three octal digits can reach 511, so "\400", which is 256, is refused. The message quotes the
  // source up to pos_, so the digits must have been consumed before the call.
  Result<char32_t, PatternFault> octal_value(size_t here, uint32_t value) {
    if (value > 0377) {
      return err(PatternFault{PatternFault::Kind::Parse, here,
                              "General parsing error: octal escape value \\" +
                                  std::string(src_.substr(here + 1, pos_ - here - 1)) + " outside of range 0-0o377"});
    }
    return static_cast<char32_t>(value);
  }

  // The escape at the position (a backslash), read as Python reads it
  // outside a class or, with `in_class`, inside one.
  Result<Escape, PatternFault> read_escape(bool in_class) {
    const size_t here = pos_;
    ++pos_;
    if (at_end()) return err(PatternFault{PatternFault::Kind::Parse, here, "Backslash without following character"});
    const char c = src_[pos_];
    auto literal = [](char32_t cp) { return Escape{Escape::Kind::Literal, cp, 0, 0}; };
    switch (c) {
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W': ++pos_; return Escape{Escape::Kind::Category, 0, c, 0};
      case 'a': ++pos_; return literal(7);
      case 'f': ++pos_; return literal(12);
      case 'n': ++pos_; return literal(10);
      case 'r': ++pos_; return literal(13);
      case 't': ++pos_; return literal(9);
      case 'v': ++pos_; return literal(11);
      case '\\': ++pos_; return literal('\\');
      case 'x':
      case 'u':
      case 'U': {
        ++pos_;
        auto v = hex_digits(here, c == 'x' ? 2 : c == 'u' ? 4 : 8);
        JEQ_TRY(v);
        return literal(*v);
      }
      case 'N': {
        ++pos_;
        if (peek() != '{')
          return err(PatternFault{PatternFault::Kind::Parse, here, "General parsing error: missing {"});
        // The name runs to the next "}", and the position moves past that brace, so parsing
        // resumes after the escape.
        const size_t close = src_.find('}', pos_);
        if (close == std::string_view::npos) {
          return err(PatternFault{PatternFault::Kind::Parse, here, "Unicode escape not closed"});
        }
        const std::string_view name = src_.substr(pos_ + 1, close - pos_ - 1);
        pos_ = close + 1;
        const std::optional<char32_t> cp = unicode::v16::lookup_name(name, true);
        if (!cp) {
          return err(PatternFault{PatternFault::Kind::Parse, here,
                                  "General parsing error: undefined character name '" + std::string(name) + "'"});
        }
        return literal(*cp);
      }
      case '0': {
        ++pos_;
        uint32_t v = 0;
        // At most two more octal digits are taken, so the value stays at or below 63 and needs no
        // range check. "\012" is 10, and "\08" is a NUL followed by a literal 8.
        for (int i = 0; i < 2 && !at_end() && is_octal(src_[pos_]); ++i)
          v = v * 8 + static_cast<uint32_t>(src_[pos_++] - '0');
        return literal(v);
      }
      default: break;
    }
    auto bad_escape = [&] {
      return err(PatternFault{PatternFault::Kind::Parse, here, "Invalid escape: \\" + std::string(1, c)});
    };
    if (is_digit(c)) {
      // Classes have no group references, so digits are octal here: "[\12]" holds code point 10,
      // and "[\8]" is refused.
      if (in_class) {
        if (!is_octal(c)) return bad_escape();
        uint32_t v = 0;
        for (int i = 0; i < 3 && !at_end() && is_octal(src_[pos_]); ++i)
          v = v * 8 + static_cast<uint32_t>(src_[pos_++] - '0');
        auto o = octal_value(here, v);
        JEQ_TRY(o);
        return literal(*o);
      }
      ++pos_;
      if (!at_end() && is_digit(src_[pos_])) {
        // Three octal digits make a character: "\101" is 64 + 0 + 1 = 65, the letter A. Otherwise
        // two digits are a decimal group number, so "\18" is group 18 and "\118" is group 11
        // followed by a literal 8.
        const bool three_octal =
            is_octal(c) && is_octal(src_[pos_]) && pos_ + 1 < src_.size() && is_octal(src_[pos_ + 1]);
        if (three_octal) {
          const uint32_t v = static_cast<uint32_t>((c - '0') * 64 + (src_[pos_] - '0') * 8 + (src_[pos_ + 1] - '0'));
          pos_ += 2;
          auto o = octal_value(here, v);
          JEQ_TRY(o);
          return literal(*o);
        }
        const uint32_t group = static_cast<uint32_t>((c - '0') * 10 + (src_[pos_] - '0'));
        ++pos_;
        return Escape{Escape::Kind::GroupRef, 0, 0, group};
      }
      return Escape{Escape::Kind::GroupRef, 0, 0, static_cast<uint32_t>(c - '0')};
    }
    // Assertions exist only outside a class. Inside one, \b is the backspace character and the
    // other four letters are refused as bad escapes.
    if (!in_class && (c == 'A' || c == 'Z' || c == 'z' || c == 'b' || c == 'B')) {
      ++pos_;
      return Escape{Escape::Kind::Assertion, 0, c, 0};
    }
    if (in_class && c == 'b') {
      ++pos_;
      return literal(8);
    }
    // Any ASCII letter not handled above is refused, which stops escapes that only the engine
    // knows, such as \K or \R. Other characters stand for themselves and are taken whole, even
    // when they have several bytes.
    if (is_ascii_letter(c)) return bad_escape();
    return literal(take_char());
  }

  // Collects all members before writing, because a \S among them changes the shape of the output.
  // Verbose mode is not consulted, so spaces and "#" inside the brackets are members.
  Result<void, PatternFault> parse_class() {
    const size_t here = pos_;
    ++pos_;
    const bool negate = peek() == '^';
    if (negate) ++pos_;
    std::vector<ClassItem> items;
    auto unterminated = [&] { return fault(here, "Invalid character class"); };
    auto read_member = [&]() -> Result<ClassItem, PatternFault> {
      if (src_[pos_] != '\\') return ClassItem{ClassItem::Kind::Char, take_char(), 0, 0};
      auto e = read_escape(true);
      JEQ_TRY(e);
      if (e->kind == Escape::Kind::Category) return ClassItem{ClassItem::Kind::Category, 0, 0, e->letter};
      return ClassItem{ClassItem::Kind::Char, e->cp, 0, 0};
    };
    for (;;) {
      if (at_end()) return unterminated();
      // A "]" in first place is a member, so "[]a]" holds "]" and "a", and "[]" alone is
      // unterminated.
      if (src_[pos_] == ']' && !items.empty()) {
        ++pos_;
        break;
      }
      const size_t member_at = pos_;
      auto first = read_member();
      JEQ_TRY(first);
      if (peek() == '-') {
        ++pos_;
        if (at_end()) return unterminated();
        // A "-" just before the closing bracket is a literal, so "[a-]" holds "a" and "-".
        if (src_[pos_] == ']') {
          ++pos_;
          items.push_back(*first);
          items.push_back(ClassItem{ClassItem::Kind::Char, '-', 0, 0});
          break;
        }
        auto second = read_member();
        JEQ_TRY(second);
        // Both ends must be single characters in ascending order, so "[z-a]" and "[\d-x]" are
        // refused with the text of the range quoted.
        if (first->kind != ClassItem::Kind::Char || second->kind != ClassItem::Kind::Char || second->lo < first->lo) {
          return fault(member_at, "General parsing error: bad character range " +
                                      std::string(src_.substr(member_at, pos_ - member_at)));
        }
        items.push_back(ClassItem{ClassItem::Kind::Range, first->lo, second->lo, 0});
      } else {
        items.push_back(*first);
      }
    }
    emit_class(items, negate);
    return {};
  }

  void emit_class(const std::vector<ClassItem>& items, bool negate) {
    std::string body;
    bool non_space = false;
    for (const ClassItem& it : items) {
      switch (it.kind) {
        case ClassItem::Kind::Char: body += hex_item(it.lo); break;
        case ClassItem::Kind::Range: body += hex_item(it.lo) + "-" + hex_item(it.hi); break;
        case ClassItem::Kind::Category:
          if (it.category == 's') {
            body += kSpaceItems;
          } else if (it.category == 'S') {
            // "Anything but these" cannot be listed next to other members in one class, so \S is
            // only noted here and handled after the loop.
            non_space = true;
          } else {
            body += std::string("\\") + it.category;
          }
          break;
      }
    }
    const std::string spaces = "[" + std::string(kSpaceItems) + "]";
    const std::string non_spaces = "[^" + std::string(kSpaceItems) + "]";
    // With \S present, "[\S]" becomes the negated space class and "[^\S]" the plain one. "[\Sx]"
    // becomes a choice between [\x{78}] and a non-space. The (?:...) around the combined forms
    // makes a following quantifier apply to the whole.
    if (!non_space) {
      out_.text += (negate ? "[^" : "[") + body + "]";
    } else if (body.empty()) {
      out_.text += negate ? spaces : non_spaces;
    } else if (negate) {
      // Neither a member nor a non-space: a space that is no member.
      out_.text += "(?:(?![" + body + "])" + spaces + ")";
    } else {
      out_.text += "(?:[" + body + "]|" + non_spaces + ")";
    }
  }

  // A group name up to `terminator`; the position after it.
  Result<std::string, PatternFault> read_name(size_t here, char terminator) {
    const size_t close = src_.find(terminator, pos_);
    if (close == std::string_view::npos)
      return err(PatternFault{PatternFault::Kind::Parse, here, "Could not parse group name"});
    std::string name(src_.substr(pos_, close - pos_));
    pos_ = close + 1;
    return name;
  }

  // Only groups opened so far are listed, so a name cannot be used before its group.
  std::optional<uint32_t> group_of(std::string_view name) const {
    for (const auto& [n, number] : out_.names) {
      if (n == name) return number;
    }
    return std::nullopt;
  }

  // Parses a group's body and its ")". The caller must have written the opening text and moved the
  // position past it. The top level is depth 0, so 250 nested groups pass and the next is refused,
  // which also bounds the recursion.
  Result<ItemKind, PatternFault> close_group(size_t here, uint32_t depth, std::optional<uint32_t> capture) {
    if (depth + 1 > kNestLimit) return fail<ItemKind>(here, "Pattern too deeply nested");
    if (capture) {
      // Indexed by group number, so slot 0 stays unused. The mark holds while the body is parsed,
      // which is how a reference to the group from inside itself is noticed.
      if (open_.size() <= *capture) open_.resize(*capture + 1, false);
      open_[*capture] = true;
    }
    const bool saved_verbose = verbose_;
    JEQ_TRY(parse_sub(depth + 1, false));
    verbose_ = saved_verbose;
    if (at_end()) return fail<ItemKind>(src_.size(), "Opening parenthesis without closing parenthesis");
    ++pos_;
    out_.text += ')';
    if (capture) open_[*capture] = false;
    return ItemKind::Item;
  }

  Result<ItemKind, PatternFault> parse_group(uint32_t depth, bool global_flags_allowed) {
    const size_t here = pos_;
    ++pos_;
    if (peek() != '?') {
      // The number is taken before the body is read, so groups count by their opening parenthesis:
      // in "((a)b)" the outer one is 1 and the inner one 2.
      const uint32_t number = ++out_.groups;
      out_.text += '(';
      return close_group(here, depth, number);
    }
    ++pos_;
    if (at_end()) return fail<ItemKind>(pos_, "General parsing error: unexpected end of pattern");
    const char c = src_[pos_];
    // Quotes the source from the "(" through the offending character, decoded as a whole so that
    // the message does not cut a multi-byte character.
    auto unknown = [&](size_t bad) {
      size_t end = bad;
      char32_t cp = 0;
      if (bad < src_.size()) unicode::utf8_decode(src_, end, cp);
      return fail<ItemKind>(here, "Unknown group flag: " + std::string(src_.substr(here, end - here)));
    };
    switch (c) {
      case ':':
        ++pos_;
        out_.text += "(?:";
        return close_group(here, depth, std::nullopt);
      case '>':
        ++pos_;
        out_.text += "(?>";
        return close_group(here, depth, std::nullopt);
      case '=':
      case '!':
        ++pos_;
        out_.text += std::string("(?") + c;
        return close_group(here, depth, std::nullopt);
      case '<': {
        ++pos_;
        if (peek() != '=' && peek() != '!') return unknown(pos_);
        out_.text += std::string("(?<") + src_[pos_++];
        return close_group(here, depth, std::nullopt);
      }
      case '#': {
        // The first ")" ends the comment; neither nesting nor a backslash extends it.
        const size_t close = src_.find(')', pos_);
        if (close == std::string_view::npos) {
          return fail<ItemKind>(here, "General parsing error: missing ), unterminated comment");
        }
        pos_ = close + 1;
        return ItemKind::None;
      }
      case 'P': return parse_p_group(here, depth);
      case '(': return parse_conditional(here, depth);
      default: break;
    }
    return parse_flags(here, depth, global_flags_allowed);
  }

  Result<ItemKind, PatternFault> parse_p_group(size_t here, uint32_t depth) {
    ++pos_;
    const char kind = peek();
    if (kind == '<') {
      ++pos_;
      auto name = read_name(here, '>');
      JEQ_TRY(name);
      if (!parse::is_identifier(*name)) return fail<ItemKind>(here, "Could not parse group name");
      if (auto old = group_of(*name)) {
        return fail<ItemKind>(here, "General parsing error: redefinition of group name '" + *name + "' as group " +
                                        std::to_string(out_.groups + 1) + "; was group " + std::to_string(*old));
      }
      const uint32_t number = ++out_.groups;
      // Registered before the body is parsed, so "(?P<a>(?P=a))" is reported as a reference to an
      // open group and not as an unknown name.
      out_.names.emplace_back(std::move(*name), number);
      out_.text += '(';
      return close_group(here, depth, number);
    }
    if (kind == '=') {
      ++pos_;
      auto name = read_name(here, ')');
      JEQ_TRY(name);
      if (!parse::is_identifier(*name)) return fail<ItemKind>(here, "Could not parse group name");
      const std::optional<uint32_t> group = group_of(*name);
      // Names are not deferred the way numbers are: one that is unknown at this point is a compile
      // fault even if a later group carries it.
      if (!group) {
        return err(PatternFault{PatternFault::Kind::Compile, here, "Invalid group name in back reference: " + *name});
      }
      if (*group < open_.size() && open_[*group]) {
        return fail<ItemKind>(here, "General parsing error: cannot refer to an open group");
      }
      out_.text += "\\g{" + std::to_string(*group) + "}";
      return ItemKind::Item;
    }
    size_t end = pos_;
    char32_t cp = 0;
    if (!at_end()) unicode::utf8_decode(src_, end, cp);
    return fail<ItemKind>(here, "Unknown group flag: " + std::string(src_.substr(here, end - here)));
  }

  Result<ItemKind, PatternFault> parse_conditional(size_t here, uint32_t depth) {
    ++pos_;
    auto name = read_name(here, ')');
    JEQ_TRY(name);
    uint32_t group = 0;
    if (!name->empty() && std::all_of(name->begin(), name->end(), is_digit)) {
      // Only nine digits reach stoul, so the value is at most 999999999 and cannot overflow.
      group = static_cast<uint32_t>(std::min<size_t>(std::stoul(name->substr(0, 9)), UINT32_MAX));
      if (group == 0) return fail<ItemKind>(here, "General parsing error: bad group number");
      // A condition may test a group that opens later, so the check waits until the groups are
      // counted.
      if (group > out_.groups) deferred_.push_back({group, here, true});
    } else if (!parse::is_identifier(*name)) {
      return fail<ItemKind>(here, "Could not parse group name");
    } else if (auto g = group_of(*name)) {
      group = *g;
    } else {
      return fail<ItemKind>(here, "General parsing error: unknown group name '" + *name + "'");
    }
    out_.text += "(?(" + std::to_string(group) + ")";
    return close_group(here, depth, std::nullopt);
  }

  // Inline flags: global "(?imsx)" or scoped "(?i-s:...)".
  Result<ItemKind, PatternFault> parse_flags(size_t here, uint32_t depth, bool global_flags_allowed) {
    std::string on;
    std::string off;
    bool verbose_on = false;
    bool verbose_off = false;
    bool minus = false;
    for (;;) {
      if (at_end()) return fail<ItemKind>(src_.size(), "General parsing error: missing -, : or )");
      const char f = src_[pos_];
      if (f == ')' || f == ':') break;
      // Only the first "-" switches to the flags being turned off; a second one falls through to
      // the unknown-flag fault.
      if (f == '-' && !minus) {
        minus = true;
        ++pos_;
        continue;
      }
      if (f == 'L') {
        return fail<ItemKind>(pos_, "General parsing error: bad inline flags: cannot use 'L' flag with a str pattern");
      }
      if ((f == 'a' || f == 'u') && minus) {
        return fail<ItemKind>(pos_, "General parsing error: bad inline flags: cannot turn off flags 'a', 'u' and 'L'");
      }
      if (f != 'a' && f != 'i' && f != 'm' && f != 's' && f != 'u' && f != 'x') {
        size_t end = pos_;
        char32_t cp = 0;
        unicode::utf8_decode(src_, end, cp);
        return fail<ItemKind>(here, "Unknown group flag: " + std::string(src_.substr(here, end - here)));
      }
      ++pos_;
      // Verbose mode is applied by this translator, which drops the white space and comments
      // itself, so x is not passed on to the engine.
      if (f == 'x') {
        (minus ? verbose_off : verbose_on) = true;
      } else if (f == 'i' || f == 'm' || f == 's') {
        std::string& set = minus ? off : on;
        // Repeated letters are kept once, so "(?ii)" gives "(?i)".
        if (set.find(f) == std::string::npos) set += f;
      }
    }
    for (char f : off) {
      if (on.find(f) != std::string::npos || (f == 'x' && verbose_on)) {
        return fail<ItemKind>(pos_, "General parsing error: bad inline flags: flag turned on and off");
      }
    }
    // Verbose is tracked outside the two letter sets, so "(?x-x:a)" needs its own check.
    if (verbose_on && verbose_off) {
      return fail<ItemKind>(pos_, "General parsing error: bad inline flags: flag turned on and off");
    }
    if (src_[pos_] == ')') {
      if (minus) return fail<ItemKind>(pos_, "General parsing error: missing :");
      if (!global_flags_allowed) {
        return fail<ItemKind>(here, "General parsing error: global flags not at the start of the expression");
      }
      ++pos_;
      // Stays on for the rest of the pattern, since global flags are accepted at the top level
      // only, where no enclosing group puts the old mode back.
      if (verbose_on) verbose_ = true;
      if (!on.empty()) out_.text += "(?" + on + ")";
      return ItemKind::None;
    }
    ++pos_;
    std::string letters = on;
    if (!off.empty()) letters += "-" + off;
    out_.text += "(?" + letters + ":";
    // The mode must change before close_group reads the body. close_group saves and restores the
    // changed value, so the outer mode has to be put back here. "(?x: a ) b" drops the spaces
    // inside the group and keeps the one before b.
    const bool saved = verbose_;
    if (verbose_on) verbose_ = true;
    if (verbose_off) verbose_ = false;
    auto r = close_group(here, depth, std::nullopt);
    verbose_ = saved;
    return r;
  }

  // A view, not a copy: the handed text must outlive the translator.
  std::string_view src_;
  size_t pos_ = 0;
  bool verbose_ = false;
  // Entry n is true while the body of group n is being parsed.
  std::vector<bool> open_;
  std::vector<Deferred> deferred_;
  Translation out_;
};

}  // namespace

// Finds the last recorded pair at or before the engine's offset; the ascending order lets the scan
// stop early. For "ab" the prefix takes 10 bytes, so the pairs are (10, 0) and (11, 1): offset 11
// gives 1, and an offset within the prefix gives 0.
size_t Translation::handed_position(size_t engine_offset) const {
  size_t handed = 0;
  for (const auto& [engine, at] : offsets) {
    if (engine > engine_offset) break;
    handed = at;
  }
  return handed;
}

Result<Translation, PatternFault> translate_pattern(std::string_view handed) { return Translator(handed).run(); }

}  // namespace jeq::interp::re
