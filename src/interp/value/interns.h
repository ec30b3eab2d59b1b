// The program's own interned data: strings (StringId 10000 and above), bytes
// literals (BytesId) and big-integer literals (LongIntId), each with the hash
// code its value hashes to, computed once here. Built by the front end and
// read-only for the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interp/value/bigint.h"
#include "interp/value/ids.h"
#include "interp/value/static_string.h"
#include "interp/value/text_index.h"

namespace jeq::interp {

struct InternedStr {
  std::string text;
  uint64_t hash = 0;  // hash code: complement of the hash, never 0
};
struct InternedBytes {
  std::string bytes;
  uint64_t hash = 0;
};
struct InternedLongInt {
  BigInt value;
  uint64_t hash = 0;
};

class Interns {
 public:
  Interns() = default;
  static Interns with_capacity(size_t n);

  // One byte: that byte's id; a static name: its id; else the program id,
  // added on first sight.
  StringId intern_str(std::string_view text);
  // Always appends; equal literals get distinct ids.
  BytesId intern_bytes(std::string_view bytes);
  LongIntId intern_long_int(BigInt value);

  // The text of any StringId: one character, static name or program string.
  // A program string's answers inline: most str keys and literals are one.
  std::string_view get_str(StringId id) const {
    if (id >= kFirstProgramString) return program_str(id).text;
    return builtin_str(id);
  }
  // The id a text has, without interning it.
  std::optional<StringId> find_str(std::string_view text) const;

  // Inline: every lookup by a program string literal reads its hash here.
  const InternedStr& program_str(StringId id) const {
    const uint64_t i = static_cast<uint64_t>(id) - kFirstProgramString;
    if (id < kFirstProgramString || i >= strings_.size()) [[unlikely]]
      beyond_table();
    return strings_[i];
  }
  const InternedBytes& bytes(BytesId id) const;
  const InternedLongInt& long_int(LongIntId id) const;

  size_t string_count() const { return strings_.size(); }
  size_t bytes_count() const { return bytes_.size(); }
  size_t long_int_count() const { return long_ints_.size(); }

 private:
  std::optional<StringId> lookup(std::string_view text, uint64_t h) const;
  // The text of a one-character or static name.
  static std::string_view builtin_str(StringId id);
  [[noreturn]] static void beyond_table();

  std::vector<InternedStr> strings_;
  std::vector<InternedBytes> bytes_;
  std::vector<InternedLongInt> long_ints_;
  TextIndex lookup_;  // text to position in `strings_`
};

}  // namespace jeq::interp
