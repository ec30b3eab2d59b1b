// Character names of both sets. The 17.0.0 names are stored once, as word
// numbers into a lexicon; the 16.0.0 view answers the same names for the
// code points assigned in 16.0.0. Rule-named ranges and Hangul syllables
// are derived, not stored.
#include <algorithm>

#include "unicode/generated/names.inc"
#include "unicode/unicode.h"
#include "unicode/unicode16.h"

namespace jeq::unicode {

namespace n = names;

namespace {

constexpr std::string_view kHangulPrefix = "HANGUL SYLLABLE ";
constexpr char32_t kJamoLBase = 0x1100, kJamoVBase = 0x1161, kJamoTBase = 0x11A7;
// The 28 trailing choices include "none" at index 0, so one leading consonant spans 21 * 28 = 588
// syllables.
constexpr char32_t kJamoVCount = 21, kJamoTCount = 28;

// The n-th part of a blob of parts separated by NUL bytes.
template <size_t N>
std::string_view part(const char (&blob)[N], size_t index) {
  // N - 1 leaves out the literal's own closing NUL, so the last part ends where the blob does. An
  // index past the last part gives an empty view.
  std::string_view all(blob, N - 1);
  for (size_t i = 0; i < index; ++i) {
    const size_t nul = all.find('\0');
    if (nul == std::string_view::npos) return {};
    all.remove_prefix(nul + 1);
  }
  return all.substr(0, all.find('\0'));
}

template <size_t N>
size_t part_count(const char (&blob)[N]) {
  // Separators plus one: "A\0B" holds one NUL before its terminator, hence two parts. An empty
  // last part counts too.
  return static_cast<size_t>(std::count(blob, blob + N - 1, '\0')) + 1;
}

std::string_view word(size_t w) {
  if (w >= n::kWordCount) return {};
  // Offsets are stored only for every 16th word and the rest are summed from the lengths. Word 35
  // starts at kWordGroup[2] plus the lengths of words 32, 33 and 34.
  size_t offset = n::kWordGroup[w >> 4];
  for (size_t i = w & ~size_t{15}; i < w; ++i) offset += n::kWordLength[i];
  return std::string_view(n::kWords + offset, n::kWordLength[w]);
}

// The encoded words of a stored name: a length byte, then word numbers.
std::basic_string_view<unsigned char> encoded(size_t id) {
  const auto* data = reinterpret_cast<const unsigned char*>(n::kNameData);
  const size_t size = sizeof(n::kNameData) - 1;
  size_t offset = n::kNameGroup[id >> 5];
  // Names have no offsets of their own: from the start of its group of 32, each earlier record is
  // skipped by its length byte plus one. That byte counts encoded bytes, not words.
  for (size_t i = id & ~size_t{31}; i < id && offset < size; ++i) offset += 1 + data[offset];
  // A record that would run past the data gives an empty view, which callers see as a name without
  // words.
  if (offset >= size || offset + 1 + data[offset] > size) return {};
  return {data + offset + 1, data[offset]};
}

// Calls `f` with each word of a stored name in turn.
template <class F>
void for_each_word(size_t id, F&& f) {
  const auto enc = encoded(id);
  for (size_t i = 0; i < enc.size(); ++i) {
    size_t w = enc[i];
    // Low word numbers take one byte; a byte from kWordOneByte up is the high part of a two-byte
    // number. Were kWordOneByte 200, the bytes 201, 5 would mean 200 + (1 << 8 | 5) = 461.
    if (w >= n::kWordOneByte) {
      if (i + 1 >= enc.size()) return;
      w = n::kWordOneByte + ((w - n::kWordOneByte) << 8 | enc[++i]);
    }
    // The callback returns false to stop early, which compare_stored uses at the first difference.
    if (!f(word(w))) return;
  }
}

std::optional<size_t> stored_id(char32_t cp) {
  const auto* end = std::end(n::kRunFirst);
  // Finds the first run that starts after `cp`; the run before it is the only one that can hold
  // `cp`.
  const auto* it = std::upper_bound(std::begin(n::kRunFirst), end, cp);
  if (it == std::begin(n::kRunFirst)) return std::nullopt;
  const size_t run = static_cast<size_t>(it - std::begin(n::kRunFirst)) - 1;
  const size_t id = n::kRunId[run] + (cp - n::kRunFirst[run]);
  // Ids are consecutive within a run, so reaching the next run's first id means `cp` lies in the
  // gap after this run. With a run at 0x41 from id 10 and the next from id 15, 0x44 gives 13 but
  // 0x50 gives 25, so no name. The last run needs a closing entry in kRunId.
  if (id >= n::kRunId[run + 1]) return std::nullopt;
  return id;
}

// Inverse of stored_id. The id is not checked, so it must be one that stored_id can return, as
// those in kNameOrder have to be.
char32_t stored_code_point(size_t id) {
  const auto* it = std::upper_bound(std::begin(n::kRunId), std::end(n::kRunId), id);
  const size_t run = static_cast<size_t>(it - std::begin(n::kRunId)) - 1;
  return n::kRunFirst[run] + static_cast<char32_t>(id - n::kRunId[run]);
}

// Three-way comparison of a query (already upper-cased) with a stored name.
int compare_stored(std::string_view query, size_t id) {
  int result = 0;
  bool first = true;
  size_t pos = 0;
  auto compare_part = [&](std::string_view text_part) {
    const size_t len = std::min(text_part.size(), query.size() - pos);
    const int c = query.compare(pos, len, text_part.substr(0, len));
    if (c != 0) return c;
    pos += len;
    // The query ended inside the name, so it sorts first: "LATIN" against "LATIN SMALL" matches
    // the word, then has nothing left for the space.
    return len < text_part.size() ? -1 : 0;
  };
  for_each_word(id, [&](std::string_view w) {
    if (!first) {
      result = compare_part(" ");
      if (result != 0) return false;
    }
    first = false;
    result = compare_part(w);
    return result == 0;
  });
  if (result != 0) return result;
  // The whole name matched; leftover query text makes the query the greater one.
  return pos < query.size() ? 1 : 0;
}

char hex_digit(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

void append_hex(CharName& name, char32_t cp) {
  char buf[8];
  size_t len = 0;
  for (int shift = 20; shift >= 0; shift -= 4) {
    // Leading zeros are dropped only above the fourth digit: 0x4E00 gives "4E00", 0x20000 gives
    // "20000" and 0x41 would give "0041".
    if (len == 0 && shift >= 16 && ((cp >> shift) & 15) == 0) continue;
    buf[len++] = hex_digit(cp >> shift);
  }
  name.append(std::string_view(buf, len));
}

std::optional<size_t> rule_range(char32_t cp) {
  for (size_t i = 0; i < std::size(n::kRuleFirst); ++i) {
    if (cp >= n::kRuleFirst[i] && cp <= n::kRuleLast[i]) return i;
  }
  return std::nullopt;
}

bool is_hangul(char32_t cp) { return cp >= n::kHangulFirst && cp <= n::kHangulLast; }

// Parses "L V T" short names of a Hangul syllable.
std::optional<char32_t> lookup_hangul(std::string_view rest) {
  const size_t lcount = part_count(n::kJamoL), vcount = part_count(n::kJamoV), tcount = part_count(n::kJamoT);
  for (size_t l = 0; l < lcount; ++l) {
    const auto lp = part(n::kJamoL, l);
    // One short name can begin another, so a match here is only a try. For "GGA", G leaves "GA",
    // which no vowel fits, and the loop goes on to GG, which leaves "A".
    if (rest.substr(0, lp.size()) != lp) continue;
    const auto after_l = rest.substr(lp.size());
    for (size_t v = 0; v < vcount; ++v) {
      const auto vp = part(n::kJamoV, v);
      if (vp.empty() || after_l.substr(0, vp.size()) != vp) continue;
      const auto after_v = after_l.substr(vp.size());
      for (size_t t = 0; t < tcount; ++t) {
        // The trailing part must equal all that is left, so extra text after a syllable fails, and
        // an empty rest matches only an empty part.
        if (part(n::kJamoT, t) != after_v) continue;
        // Reverses the division in name_of: l = 1, v = 2, t = 3 gives offset (1 * 21 + 2) * 28 + 3
        // = 647.
        const char32_t cp = n::kHangulFirst + static_cast<char32_t>((l * kJamoVCount + v) * kJamoTCount + t);
        if (is_hangul(cp)) return cp;
      }
    }
  }
  return std::nullopt;
}

// "PREFIX-HEX" for a rule-named range: upper-case hex of four or five
// digits, exactly as the name writes it (no padding).
std::optional<char32_t> lookup_rule(std::string_view query) {
  for (size_t p = 0; p < n::kRulePrefixCount; ++p) {
    const auto prefix = part(n::kRulePrefixes, p);
    if (query.size() <= prefix.size() || query.substr(0, prefix.size()) != prefix) continue;
    const auto hex = query.substr(prefix.size());
    if (hex.size() < 4 || hex.size() > 6) continue;
    char32_t cp = 0;
    bool ok = true;
    for (char c : hex) {
      // Only upper-case digits are tested because lookup has already folded the query; 16 marks a
      // character that is no digit.
      const unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10) : 16;
      if (d == 16) ok = false;
      cp = cp << 4 | (d & 15);
    }
    if (!ok || cp > 0x10FFFF) continue;
    // append_hex never pads beyond four digits, so "04E00" must not be taken as another spelling
    // of "4E00".
    if (hex.size() > 4 && hex[0] == '0') continue;
    const auto range = rule_range(cp);
    // The code point must lie in a range named with this very prefix; otherwise a well-formed
    // number would be accepted under another rule's name.
    if (range && n::kRulePrefix[*range] == p) return cp;
  }
  return std::nullopt;
}

std::optional<char32_t> lookup_alias(std::string_view query, bool only16) {
  const auto text = [](size_t i) {
    return std::string_view(n::kAliasText + n::kAliasStart[i], n::kAliasStart[i + 1] - n::kAliasStart[i]);
  };
  size_t lo = 0, hi = std::size(n::kAliasCodePoint);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    // A lower-bound search: it ends on the first of several equal aliases, which the loop below
    // depends on. kAliasText must be sorted bytewise.
    if (text(mid) < query) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Equal aliases are tried in turn, so an entry that is not in 16.0.0 does not hide a later one
  // that is.
  for (; lo < std::size(n::kAliasCodePoint) && text(lo) == query; ++lo) {
    if (!only16 || n::kAliasIn16[lo]) return n::kAliasCodePoint[lo];
  }
  return std::nullopt;
}

std::optional<CharName> name_of(char32_t cp) {
  if (cp > 0x10FFFF) return std::nullopt;
  CharName name;
  if (is_hangul(cp)) {
    // Offset 647 splits into 647 / 588 = 1, then 59 / 28 = 2 and 59 % 28 = 3, the indexes of the
    // three short names.
    const size_t s = cp - n::kHangulFirst;
    name.append(kHangulPrefix);
    name.append(part(n::kJamoL, s / (kJamoVCount * kJamoTCount)));
    name.append(part(n::kJamoV, (s % (kJamoVCount * kJamoTCount)) / kJamoTCount));
    name.append(part(n::kJamoT, s % kJamoTCount));
    return name;
  }
  if (const auto range = rule_range(cp)) {
    name.append(part(n::kRulePrefixes, n::kRulePrefix[*range]));
    append_hex(name, cp);
    return name;
  }
  // What no rule covers must be in the stored table, or it has no name.
  const auto id = stored_id(cp);
  if (!id) return std::nullopt;
  bool first = true;
  for_each_word(*id, [&](std::string_view w) {
    if (!first) name.append(" ");
    first = false;
    name.append(w);
    return true;
  });
  return name;
}

std::optional<char32_t> lookup(std::string_view text, bool accept_aliases, bool only16) {
  char buf[128];
  // Text of 128 bytes or more is refused before copying, which keeps the writes inside `buf`.
  if (text.empty() || text.size() >= sizeof buf) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    buf[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
  }
  const std::string_view query(buf, text.size());
  std::optional<char32_t> found;
  if (query.substr(0, kHangulPrefix.size()) == kHangulPrefix) {
    found = lookup_hangul(query.substr(kHangulPrefix.size()));
  }
  // A query with the Hangul prefix that did not parse still goes through the rules and stored
  // names.
  if (!found) found = lookup_rule(query);
  if (!found) {
    size_t lo = 0, hi = std::size(n::kNameOrder);
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      // The search works only while kNameOrder lists ids in the order compare_stored defines,
      // spaces included.
      const int c = compare_stored(query, n::kNameOrder[mid]);
      if (c == 0) {
        found = stored_code_point(n::kNameOrder[mid]);
        break;
      }
      if (c > 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  if (found) {
    // A name whose code point is not assigned in 16.0.0 ends the lookup with no answer; the
    // aliases are not tried for it.
    if (only16 && !v16::is_assigned(*found)) found.reset();
    return found;
  }
  if (accept_aliases) return lookup_alias(query, only16);
  return std::nullopt;
}

}  // namespace

void CharName::append(std::string_view part) {
  // Text beyond the fixed buffer is cut without notice. As size_ is stored in a uint8_t, the
  // buffer must not exceed 255 bytes.
  const size_t room = sizeof(text_) - size_;
  const size_t len = std::min(part.size(), room);
  std::copy(part.data(), part.data() + len, text_ + size_);
  size_ = static_cast<uint8_t>(size_ + len);
}

std::optional<CharName> char_name(char32_t cp) { return name_of(cp); }

std::optional<char32_t> lookup_name(std::string_view name, bool accept_aliases) {
  return lookup(name, accept_aliases, false);
}

size_t name_table_bytes() { return n::kDataBytes; }

namespace v16 {

std::optional<CharName> char_name(char32_t cp) {
  // name_of knows the 17.0.0 names, so later characters have to be turned away first.
  if (!is_assigned(cp)) return std::nullopt;
  return name_of(cp);
}

std::optional<char32_t> lookup_name(std::string_view name, bool accept_aliases) {
  return lookup(name, accept_aliases, true);
}

}  // namespace v16

}  // namespace jeq::unicode
