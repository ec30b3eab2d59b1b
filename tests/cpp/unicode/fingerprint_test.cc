// Recomputes, through the public functions, the fingerprints that the
// generator computed from the parsed data: every property of every code
// point, every name and every lookup of both sets.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "unicode/unicode.h"
#include "unicode/unicode16.h"

namespace jeq::unicode {
namespace {

using namespace testing_fixture;

// Walks the whole code space through the public functions of both sets, folds the results into
// 64-bit hashes and compares these with the values in fingerprints.txt. The test stores each hash
// in a map under a version and a label, and the fixture lines look them up by that key. The
// helpers fix how a result becomes bytes. Field widths, field order and the rule for skipped
// entries are therefore part of the expected values and cannot change without new ones.
constexpr uint32_t kNone = 0xFFFFFFFF;

// 64-bit FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64. The
// result depends on the order of the bytes.
class Fnv {
 public:
  void byte(uint8_t b) { h_ = (h_ ^ b) * 0x100000001B3ull; }
  void u32(uint32_t v) {
    // Shifting puts the low byte first on any host: 0x01A2 goes in as A2, 01, 00, 00.
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Three bytes hold any code point, as 0x10FFFF needs 21 bits; the top byte of v is dropped.
  void u24(uint32_t v) {
    for (int i = 0; i < 3; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void text(std::string_view s) {
    for (char c : s) byte(static_cast<uint8_t>(c));
  }
  uint64_t value() const { return h_; }

 private:
  uint64_t h_ = 0xCBF29CE484222325ull;
};

uint64_t per_byte(const std::function<uint8_t(char32_t)>& f) {
  Fnv h;
  // The code point itself is not hashed, because its position in the stream already identifies it.
  // Surrogates therefore count too.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) h.byte(f(cp));
  return h.value();
}

uint64_t case_fingerprint(CaseMapping (*f)(char32_t)) {
  Fnv h;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const CaseMapping m = f(cp);
    h.byte(m.size);
    // Unused slots go in as zero, so each record is ten bytes long: one for the size and three
    // times three for the mapping.
    for (int i = 0; i < 3; ++i) h.u24(i < m.size ? m.cp[i] : 0);
  }
  return h.value();
}

uint64_t decomposition_fingerprint(bool compat) {
  Fnv h;
  char32_t out[v16::kMaxDecomposition];
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const size_t n = v16::decompose(cp, compat, out);
    // Records differ in length here, so the count goes first and marks where each one ends.
    h.byte(static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) h.u24(out[i]);
  }
  return h.value();
}

// Plain function pointers let the same fingerprint code run over either version. The bool of
// lookup decides whether aliases are accepted.
struct NameSet {
  std::optional<CharName> (*name)(char32_t);
  std::optional<char32_t> (*lookup)(std::string_view, bool);
};

void name_fingerprints(const NameSet& set, uint64_t& names, uint64_t& lookups) {
  Fnv n, l;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const auto name = set.name(cp);
    if (!name) continue;
    // Code points without a name are skipped, so the code point has to be hashed explicitly, and
    // the length keeps adjacent names apart.
    n.u32(cp);
    n.u32(static_cast<uint32_t>(name->size()));
    n.text(name->view());
    // Looks the name just read up again; a failed lookup is hashed as kNone, which no code point
    // can equal.
    l.u32(set.lookup(name->view(), false).value_or(kNone));
  }
  names = n.value();
  lookups = l.value();
}

uint64_t alias_fingerprint(const NameSet& set, bool only16) {
  const auto lines = read_lines("aliases.txt");
  EXPECT_GT(lines.size(), 400u);
  Fnv h;
  for (const auto& line : lines) {
    const auto f = split(line, ';');
    if (f.size() != 3) {
      ADD_FAILURE() << line;
      continue;
    }
    // The third field marks with "1" the aliases that count for the 16.0.0 set.
    if (only16 && f[2] != "1") continue;
    h.u32(static_cast<uint32_t>(std::stoul(f[0], nullptr, 16)));
    h.u32(set.lookup(f[1], true).value_or(kNone));
    h.u32(set.lookup(f[1], false).value_or(kNone));
  }
  return h.value();
}

TEST(UnicodeFingerprints, MatchTheGeneratorsValues) {
  const auto lines = read_lines("fingerprints.txt");
  ASSERT_FALSE(lines.empty());
  std::map<std::string, uint64_t> got;
  const auto b = [](bool v) { return static_cast<uint8_t>(v); };

  got["17.0.0 category"] = per_byte([](char32_t cp) { return uint8_t(general_category(cp)); });
  got["17.0.0 White_Space"] = per_byte([&](char32_t cp) { return b(is_white_space(cp)); });
  got["17.0.0 Alphabetic"] = per_byte([&](char32_t cp) { return b(is_alphabetic(cp)); });
  got["17.0.0 Uppercase"] = per_byte([&](char32_t cp) { return b(is_uppercase(cp)); });
  got["17.0.0 Lowercase"] = per_byte([&](char32_t cp) { return b(is_lowercase(cp)); });
  got["17.0.0 Cased"] = per_byte([&](char32_t cp) { return b(is_cased(cp)); });
  got["17.0.0 Case_Ignorable"] = per_byte([&](char32_t cp) { return b(is_case_ignorable(cp)); });
  got["17.0.0 XID_Start"] = per_byte([&](char32_t cp) { return b(is_xid_start(cp)); });
  got["17.0.0 XID_Continue"] = per_byte([&](char32_t cp) { return b(is_xid_continue(cp)); });
  got["17.0.0 upper"] = case_fingerprint(to_upper_full);
  got["17.0.0 lower"] = case_fingerprint(to_lower_full);
  const NameSet set17{char_name, lookup_name};
  // Both map entries are created before the call writes to them. This works because std::map keeps
  // references valid when other keys are inserted.
  name_fingerprints(set17, got["17.0.0 names"], got["17.0.0 lookup_names"]);
  got["17.0.0 lookup_aliases"] = alias_fingerprint(set17, false);

  got["16.0.0 category"] = per_byte([](char32_t cp) { return uint8_t(v16::general_category(cp)); });
  got["16.0.0 assigned"] = per_byte([&](char32_t cp) { return b(v16::is_assigned(cp)); });
  got["16.0.0 combining_class"] = per_byte(v16::combining_class);
  const std::pair<const char*, Form> forms[] = {{"NFC", Form::NFC},
                                                {"NFD", Form::NFD},
                                                {"NFKC", Form::NFKC},
                                                {"NFKD", Form::NFKD}};
  for (const auto& [label, form] : forms) {
    got[std::string("16.0.0 quick_check_") + label] =
        per_byte([form = form](char32_t cp) { return uint8_t(v16::quick_check(form, cp)); });
  }
  got["16.0.0 nfd"] = decomposition_fingerprint(false);
  got["16.0.0 nfkd"] = decomposition_fingerprint(true);
  const NameSet set16{v16::char_name, v16::lookup_name};
  name_fingerprints(set16, got["16.0.0 names"], got["16.0.0 lookup_names"]);
  got["16.0.0 lookup_aliases"] = alias_fingerprint(set16, true);

  size_t compared = 0;
  for (const auto& line : lines) {
    const auto f = split(line, ' ');
    ASSERT_EQ(f.size(), 3u) << line;
    const std::string key = f[0] + " " + f[1];
    const auto it = got.find(key);
    ASSERT_NE(it, got.end()) << "no check for " << key;
    EXPECT_EQ(it->second, std::stoull(f[2], nullptr, 16)) << key;
    ++compared;
  }
  // Each line has found its key by now, so with distinct lines equal counts mean that no computed
  // value lacks a line in the fixture.
  EXPECT_EQ(compared, got.size());
}

}  // namespace
}  // namespace jeq::unicode
