/*
 * Fills and reads the tables of a program's strings, bytes and big integers. An id is a position
 * in a table, shifted by `kFirstProgramString` for strings, so entries are only appended and never
 * move to another position. Strings are deduplicated through `lookup_`, which holds positions into
 * `strings_`; the two must grow together. An id outside its table is fatal.
 */
#include "interp/value/interns.h"

#include "base/fatal.h"
#include "interp/value/siphash.h"
#include "interp/value/static_string.h"

namespace jeq::interp {
namespace {

// The last program StringId is 2^32 - 1.
constexpr uint64_t kMaxProgramStringIndex = 4294957295u;

}  // namespace

// `n` sizes the string tables only; bytes and integers grow as needed.
Interns Interns::with_capacity(size_t n) {
  Interns in;
  in.strings_.reserve(n);
  in.lookup_.reserve(n);
  return in;
}

StringId Interns::intern_str(std::string_view text) {
  if (text.size() == 1 && static_cast<uint8_t>(text[0]) < 128) return static_cast<uint8_t>(text[0]);
  // One-byte and static texts never enter `lookup_`, so asking it before the
  // static table gives the same ids, and repeated program names skip a step.
  const uint64_t h = TextIndex::hash(text);
  if (auto id = lookup(text, h)) return *id;
  if (auto s = static_string_from_text(text)) return id_of(*s);
  // The position before the append becomes the id, so the first program string gets
  // `kFirstProgramString` itself. Appending may move the stored strings, so views and references
  // handed out earlier don't survive it.
  const uint64_t i = strings_.size();
  if (i > kMaxProgramStringIndex) fatal("StringId overflow");
  strings_.push_back(InternedStr{std::string(text), hash_code_from_raw(str_hash_raw(text))});
  lookup_.insert(h, static_cast<uint32_t>(i));
  return static_cast<StringId>(kFirstProgramString + i);
}

BytesId Interns::intern_bytes(std::string_view bytes) {
  const uint64_t i = bytes_.size();
  if (i > UINT32_MAX) fatal("BytesId overflow");
  bytes_.push_back(InternedBytes{std::string(bytes), hash_code_from_raw(bytes_hash_raw(bytes))});
  return static_cast<BytesId>(i);
}

LongIntId Interns::intern_long_int(BigInt value) {
  const uint64_t i = long_ints_.size();
  if (i > UINT32_MAX) fatal("LongIntId overflow");
  // Hashed before the move below, which leaves `value` without its number.
  const uint64_t code = long_int_hash_code(value);
  long_ints_.push_back(InternedLongInt{std::move(value), code});
  return static_cast<LongIntId>(i);
}

std::string_view Interns::builtin_str(StringId id) {
  if (id < 128) return one_char_text(id);
  return static_string_text(id);  // fatal outside 1000-1497
}

// Takes the static table before `lookup_`, the reverse of `intern_str`; the answer is the same
// because static texts are never added to `lookup_`.
std::optional<StringId> Interns::find_str(std::string_view text) const {
  if (text.size() == 1 && static_cast<uint8_t>(text[0]) < 128) return static_cast<uint8_t>(text[0]);
  if (auto s = static_string_from_text(text)) return id_of(*s);
  return lookup(text, TextIndex::hash(text));
}

// `h` must be `TextIndex::hash(text)`, the hash under which entries were inserted. The callback
// gives the index the stored text at a position to compare with.
std::optional<StringId> Interns::lookup(std::string_view text, uint64_t h) const {
  auto pos = lookup_.find(text, h, [this](uint32_t p) { return std::string_view(strings_[p].text); });
  if (!pos) return std::nullopt;
  return static_cast<StringId>(kFirstProgramString + *pos);
}

void Interns::beyond_table() { fatal("Interns: StringId beyond the program's string table"); }

// The reference points into the vector, so a later `intern_bytes` may invalidate it.
const InternedBytes& Interns::bytes(BytesId id) const {
  if (id >= bytes_.size()) fatal("Interns: BytesId beyond the program's bytes table");
  return bytes_[id];
}

const InternedLongInt& Interns::long_int(LongIntId id) const {
  if (id >= long_ints_.size()) fatal("Interns: LongIntId beyond the program's integer table");
  return long_ints_[id];
}

}  // namespace jeq::interp
