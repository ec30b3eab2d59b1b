#include "interp/heap/guarded_find.h"

#include <cstring>
#include <random>
#include <span>
#include <type_traits>
#include <unordered_set>

#include "base/fatal.h"
#include "interp/heap/hash.h"
#include "interp/heap/typed_eq.h"

namespace jeq::interp {
namespace {

const Value& elem(const DictEntry& e) { return stored_element(e); }
const Value& elem(const SetEntry& e) { return stored_element(e); }

struct Candidate {
  uint64_t position = 0;
  Value value;  // an owned reference
};

// Positions with their elements; the first two need no allocation.
class CandidateList {
 public:
  explicit CandidateList(Heap& heap) : heap_(heap) {}
  ~CandidateList() { clear(); }
  CandidateList(const CandidateList&) = delete;
  CandidateList& operator=(const CandidateList&) = delete;

  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Candidate& operator[](size_t i) const { return i < 2 ? inline_[i] : spill_[i - 2]; }
  void push(uint64_t pos, Value owned) {
    if (n_ < 2) {
      inline_[n_] = {pos, owned};
    } else {
      spill_.push_back({pos, owned});
    }
    ++n_;
  }
  void clear() {
    for (size_t i = 0; i < n_; ++i) heap_.release((*this)[i].value);
    spill_.clear();
    n_ = 0;
  }

 private:
  Heap& heap_;
  Candidate inline_[2];
  std::vector<Candidate> spill_;
  size_t n_ = 0;
};

// Identity-keyed set of values, hashed with per-process random keys. Its
// members stay alive through the candidate or compared lists.
struct IdentityHash {
  size_t operator()(const Value& v) const {
    static const uint64_t seed = [] {
      std::random_device rd;
      return (uint64_t(rd()) << 32) ^ rd();
    }();
    uint64_t w[2];
    std::memcpy(w, &v, sizeof w);
    uint64_t x = w[0] ^ seed;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x ^= w[1] + 0x9e3779b97f4a7c15ull + (x << 6) + (x >> 2);
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<size_t>(x ^ (x >> 31));
  }
};
struct IdentityEq {
  bool operator()(const Value& a, const Value& b) const { return is_identical(a, b); }
};
using SeenSet = std::unordered_set<Value, IdentityHash, IdentityEq>;

template <class Entry>
class Lookup {
 public:
  using Out = Result<std::optional<uint64_t>, RunError>;

  Lookup(const RunVec<Entry>& entries, const HashIndex& index, const Value& key, uint64_t hash, InterpContext& ctx,
         const SetStorage* set = nullptr)
      : set_(set),
        entries_(entries),
        index_(index),
        key_(key),
        hash_(hash),
        ctx_(ctx),
        heap_(ctx.heap()),
        candidates_(heap_),
        compared_(heap_) {}

  [[gnu::always_inline]] Out run() {
    const bool key_simple = is_simple_value(key_, heap_);
    for (;;) {
      Step s = attempt(key_simple);
      if (s.kind != Step::Restart) return std::move(s.out);
      candidates_.clear();
      compared_.clear();
      if (auto t = heap_.tracker().check_time(); !t.ok()) return err(t.error().into_run_error());
    }
  }

 private:
  struct Step {
    enum Kind { Done, Restart } kind = Done;
    Out out = std::optional<uint64_t>();
  };
  static Step done(std::optional<uint64_t> p) { return Step{Step::Done, p}; }
  static Step restart() { return Step{Step::Restart, std::optional<uint64_t>()}; }
  static Step failed(RunError e) { return Step{Step::Done, err(std::move(e))}; }

  // Closes the set's holes (see guarded_find_any).
  void settle() const {
    if (set_ != nullptr) (void)set_->entries();
  }
  bool has_holes() const { return set_ != nullptr && set_->has_holes(); }

  bool still_there(const Candidate& c) const {
    settle();
    return c.position < entries_.size() && entries_[c.position].hash == hash_ &&
           is_identical(elem(entries_[c.position]), c.value);
  }

  // Equal by identity, else by Python ==, with the stored element on the left.
  Result<bool, RunError> compare(const Value& stored) {
    if (is_identical(stored, key_)) return true;
    return ctx_.eq_bool(stored, key_);
  }

  template <class F>
  void probe(F&& f) {
    index_.for_each_match(hash_, [&](uint64_t, uint64_t pos) {
      if (pos >= entries_.size()) fatal("hash index position out of bounds");
      if (entries_[pos].hash != hash_) return true;
      return f(pos);
    });
  }

  // Inlined, as run() is into guarded_find: out of line, every lookup pays
  // for building and moving its result through memory, a few percent of a
  // set operation.
  [[gnu::always_inline]] Step attempt(bool key_simple) {
    bool simple = key_simple;
    std::optional<uint64_t> typed_hit;
    // Phase 1: the typed comparison decides until a candidate is undecided.
    // Run again over closed entries where interpreted code is to compare
    // the candidates of a set with holes: nothing has run yet.
    for (;;) {
      probe([&](uint64_t pos) {
        const Value& v = elem(entries_[pos]);
        if (candidates_.empty()) {
          const KeyEq e = eq_key_typed(v, key_, heap_, ctx_.interns());
          if (e == KeyEq::Equal) {
            typed_hit = pos;
            return false;
          }
          if (e == KeyEq::Different) return true;
        }
        if (simple && !is_simple_value(v, heap_)) simple = false;
        if (v.is(ValueKind::Ref)) heap_.inc_ref(v.as_ref());
        candidates_.push(pos, v);
        return true;
      });
      if (typed_hit) return done(typed_hit);
      if (candidates_.empty()) return done(std::nullopt);
      if (simple || !has_holes()) [[likely]]
        break;
      settle();
      candidates_.clear();
      simple = key_simple;
    }

    // Phase 2: the candidates in probe order.
    for (size_t i = 0; i < candidates_.size(); ++i) {
      const Candidate c = candidates_[i];
      if (!simple && !still_there(c)) return restart();
      auto eq = compare(c.value);
      if (!eq.ok()) return failed(eq.take_error());
      if (!simple && !still_there(c)) return restart();
      if (*eq) return done(c.position);
    }
    if (simple) return done(std::nullopt);

    // Phase 3: passes over elements not compared yet.
    SeenSet seen;
    for (size_t i = 0; i < candidates_.size(); ++i) {
      const Value v = candidates_[i].value;
      seen.insert(v);
      if (v.is(ValueKind::Ref)) heap_.inc_ref(v.as_ref());
      compared_.push(candidates_[i].position, v);
    }
    for (;;) {
      if (auto t = heap_.tracker().check_time(); !t.ok()) return failed(t.error().into_run_error());
      settle();
      candidates_.clear();
      probe([&](uint64_t pos) {
        const Value& v = elem(entries_[pos]);
        if (v.is(ValueKind::Ref)) heap_.inc_ref(v.as_ref());
        candidates_.push(pos, v);
        return true;
      });
      bool compared_any = false;
      for (size_t i = 0; i < candidates_.size(); ++i) {
        const Candidate c = candidates_[i];
        if (!seen.insert(c.value).second) continue;
        if (!still_there(c)) return restart();
        if (c.value.is(ValueKind::Ref)) heap_.inc_ref(c.value.as_ref());
        compared_.push(c.position, c.value);
        auto eq = compare(c.value);
        if (!eq.ok()) return failed(eq.take_error());
        if (!still_there(c)) return restart();
        if (*eq) return done(c.position);
        compared_any = true;
      }
      if (!compared_any) return done(std::nullopt);
    }
  }

  const SetStorage* set_;
  const RunVec<Entry>& entries_;
  const HashIndex& index_;
  const Value& key_;
  uint64_t hash_;
  InterpContext& ctx_;
  Heap& heap_;
  CandidateList candidates_;
  CandidateList compared_;
};

// Two heap strs as == compares them, reading the bytes last: the lengths,
// then both hashes where both are cached, tell most different texts apart.
[[gnu::always_inline]] inline KeyEq str_pair_eq(const HeapStr& a, const HeapStr& b) {
  if (a.text.size() != b.text.size()) return KeyEq::Different;
  if (a.hash_cache != 0 && b.hash_cache != 0 && a.hash_cache != b.hash_cache) return KeyEq::Different;
  return same_bytes(a.text.data(), b.text.data(), a.text.size()) ? KeyEq::Equal : KeyEq::Different;
}

KeyEq tuple_eq_typed(const Tuple& stored, const Value& probe, const Heap& heap, const Interns& interns,
                     uint64_t levels);

// A stored heap object against a value that is not it: a tuple by
// tuple_eq_typed (one level of `levels` spent), two strs by their texts,
// anything else by the typed comparison.
KeyEq ref_eq_typed(const Value& stored, const Value& probe, const Heap& heap, const Interns& interns, uint64_t levels) {
  const HeapObject& o = heap.get(stored.as_ref());
  if (const Tuple* t = o.get<Tuple>()) return tuple_eq_typed(*t, probe, heap, interns, levels);
  if (const HeapStr* a = o.get<HeapStr>(); a != nullptr && probe.is(ValueKind::Ref)) {
    if (const HeapStr* b = heap.get(probe.as_ref()).get<HeapStr>()) return str_pair_eq(*a, *b);
  }
  return eq_key_typed(stored, probe, heap, interns);
}

// Tuples compared as == compares them (lengths first, then item by item,
// identity first), when every item decides by its type alone: no
// interpreted code can run. == enters one level of nesting per tuple, so a
// tuple nested deeper than `levels` nestings would be refused is left
// undecided, and the general path raises what it raises.
KeyEq tuple_eq_typed(const Tuple& stored, const Value& probe, const Heap& heap, const Interns& interns,
                     uint64_t levels) {
  if (!probe.is(ValueKind::Ref)) return KeyEq::Undecided;
  const Tuple* other = heap.get(probe.as_ref()).get<Tuple>();
  if (other == nullptr) return KeyEq::Undecided;
  if (stored.items.size() != other->items.size()) return KeyEq::Different;
  if (levels == 0) return KeyEq::Undecided;
  for (size_t i = 0; i < stored.items.size(); ++i) {
    const Value& a = stored.items[i];
    const Value& b = other->items[i];
    if (is_identical(a, b)) continue;
    // Two ints that are not the same int: the commonest item of a key.
    if (a.is(ValueKind::Int) && b.is(ValueKind::Int)) return KeyEq::Different;
    const KeyEq e =
        a.is(ValueKind::Ref) ? ref_eq_typed(a, b, heap, interns, levels - 1) : eq_key_typed(a, b, heap, interns);
    if (e != KeyEq::Equal) return e;
  }
  return KeyEq::Equal;
}

// The lookup when the typed comparison decides every element filed under
// the hash: a position or none. Nothing is compared by interpreted code,
// so nothing can change the container. Undecided (none at the outer level)
// when an element needs the guarded lookup, which then starts afresh.
template <class Entry>
std::optional<std::optional<uint64_t>> typed_find(const RunVec<Entry>& entries, const HashIndex& index,
                                                  const Value& key, uint64_t hash, InterpContext& ctx) {
  std::optional<uint64_t> hit;
  bool undecided = false;
  index.for_each_match(hash, [&](uint64_t, uint64_t pos) {
    if (pos >= entries.size()) fatal("hash index position out of bounds");
    const Entry& e = entries[pos];
    if (e.hash != hash) return true;
    switch (stored_eq_typed(elem(e), key, ctx)) {
      case KeyEq::Equal: hit = pos; return false;
      case KeyEq::Different: return true;
      case KeyEq::Undecided: undecided = true; return false;
    }
    return false;
  });
  if (undecided) return std::nullopt;
  return hit;
}

// The items of two tuples of one length `n`, the usual key items, ints and
// strs, compared in place: == of their items in order, identity first.
// Undecided at the first pair of other items, or of texts of one length
// past 16 bytes, for tuple_eq_typed to compare from the start: with no
// call to the library's comparison, the loop needs no register saved.
[[gnu::always_inline]] inline KeyEq leaf_items_eq(const Value* x, const Value* y, size_t n, const Heap& heap) {
  for (const Value* const end = x + n; x != end; ++x, ++y) {
    if (is_identical(*x, *y)) continue;
    if (x->is(ValueKind::Int) && y->is(ValueKind::Int)) return KeyEq::Different;
    if (!x->is(ValueKind::Ref) || !y->is(ValueKind::Ref)) return KeyEq::Undecided;
    const HeapStr* s = heap.get(x->as_ref()).get<HeapStr>();
    const HeapStr* t = heap.get(y->as_ref()).get<HeapStr>();
    if (s == nullptr || t == nullptr) return KeyEq::Undecided;
    const size_t len = s->text.size();
    if (len != t->text.size()) return KeyEq::Different;
    if (len > 16) return KeyEq::Undecided;
    if (str_pair_eq(*s, *t) == KeyEq::Different) return KeyEq::Different;
  }
  return KeyEq::Equal;
}

// The hash as stored of an item of a pair key that the pair's hash reads
// in place: an int, or a heap str hashed before. False for any other item,
// whose pair the tuple's own hash takes.
[[gnu::always_inline]] inline bool pair_item_word(const Value& v, const Heap& heap, uint64_t& word) {
  if (v.is(ValueKind::Int)) {
    word = int_stored_hash(v.as_int());
    return true;
  }
  if (!v.is(ValueKind::Ref)) return false;
  const HeapStr* s = heap.get(v.as_ref()).get<HeapStr>();
  if (s == nullptr || s->hash_cache == 0) return false;
  word = static_cast<uint64_t>(hash_from_code(s->hash_cache));
  return true;
}

// The hash code of a probe tuple not hashed before, kept as the general
// hash keeps it: a pair of ints and hashed strs with no call, any other
// tuple of numbers and texts by the leaf hash. 0 where the general hash
// must decide. Out of line: the lookup's loop keeps its registers.
[[gnu::noinline]] uint64_t fresh_tuple_code(Tuple& probe, InterpContext& ctx) {
  const Value* const want = probe.items.data();
  uint64_t a = 0;
  uint64_t b = 0;
  if (probe.items.size() == 2 && pair_item_word(want[0], ctx.heap(), a) && pair_item_word(want[1], ctx.heap(), b)) {
    // The general hash enters a level even for ints: at the limit it raises.
    if (ctx.native_levels_left() == 0) return 0;
    const uint64_t code = pair_hash_code(a, b);
    probe.hash_cache = code;
    return code;
  }
  return tuple_leaf_hash_code(probe, ctx);
}

// The items of a stored tuple of the probe's length against the probe's
// (`want`), compared in place as leaf_items_eq compares them. Out of line,
// a call that saves no registers: inline, the texts' comparison kept the
// lookup's loop from its own, and most hits are told by identity before it.
[[gnu::noinline]] KeyEq stored_items_eq(const Tuple& stored, const Value* want, const Heap& heap) {
  return leaf_items_eq(stored.items.data(), want, stored.items.size(), heap);
}

// A stored tuple of the probe's length against the probe, neither the
// other, whose items did not decide in place: == by the types, or
// Undecided. Out of line, as it is rare.
[[gnu::noinline]] KeyEq stored_tuple_eq_rest(const Tuple& stored, const Value& key, InterpContext& ctx) {
  return tuple_eq_typed(stored, key, ctx.heap(), ctx.interns(), ctx.native_levels_left());
}

// The probe's length and items are read once, before the index is; each
// element filed under the hash costs its hash, its identity, its length and
// then its items. == enters a level of nesting to compare two tuples, and
// so does the general hash to hash one: at the limit the general lookup
// decides, and raises what it raises. The level is read where a stored
// tuple is compared, with nothing kept across the probe: most lookups
// compare one.
template <class Entry>
uint64_t tuple_find(const RunVec<Entry>& entries, const HashIndex& index, const Value& key, Tuple& probe,
                    InterpContext& ctx, uint64_t& hash, uint64_t* slot) {
  uint64_t code = probe.hash_cache;
  if (code == 0) [[unlikely]] {
    code = fresh_tuple_code(probe, ctx);
    if (code == 0) return kKeyUndecided;
  }
  const uint64_t h = static_cast<uint64_t>(hash_from_code(code));
  hash = h;
  const std::span<const Value> probe_items = probe.items.view();
  const size_t n = probe_items.size();
  const Value* const want = probe_items.data();
  const Heap& heap = ctx.heap();
  uint64_t answer = kKeyMissing;
  index.for_each_match(h, [&](uint64_t at, uint64_t pos) {
    if (pos >= entries.size()) [[unlikely]] {
      answer = kKeyUndecided;  // the general lookup reports the broken index
      return false;
    }
    const Entry& e = entries[pos];
    if (e.hash != h) return true;
    const Value& v = elem(e);
    if (!is_identical(v, key)) {
      const Tuple* t = v.is(ValueKind::Ref) ? heap.get(v.as_ref()).get<Tuple>() : nullptr;
      if (t == nullptr) [[unlikely]] {
        answer = kKeyUndecided;
        return false;
      }
      // Its count and place read at once: where they lie depends on the count.
      const std::span<const Value> stored = t->items.view();
      if (stored.size() != n) return true;
      if (ctx.native_levels_left() == 0) [[unlikely]] {
        answer = kKeyUndecided;
        return false;
      }
      // A pair of the same items, the usual hit (a grid cell's ints, or a
      // pair of words read from one list), is told without the loop.
      const Value* const have = stored.data();
      if (n == 2 && is_identical(have[0], want[0]) && is_identical(have[1], want[1])) {
        answer = pos;
        if (slot != nullptr) *slot = at;
        return false;
      }
      KeyEq eq = stored_items_eq(*t, want, heap);
      if (eq == KeyEq::Undecided) [[unlikely]]
        eq = stored_tuple_eq_rest(*t, key, ctx);
      if (eq == KeyEq::Different) return true;
      if (eq == KeyEq::Undecided) [[unlikely]] {
        answer = kKeyUndecided;
        return false;
      }
    }
    answer = pos;
    if (slot != nullptr) *slot = at;
    return false;
  });
  return answer;
}

}  // namespace

uint64_t tuple_key_find(const RunVec<DictEntry>& entries, const HashIndex& index, const Value& key, Tuple& probe,
                        InterpContext& ctx, uint64_t& hash, uint64_t* slot) {
  return tuple_find(entries, index, key, probe, ctx, hash, slot);
}
uint64_t tuple_key_find(const RunVec<SetEntry>& entries, const HashIndex& index, const Value& key, Tuple& probe,
                        InterpContext& ctx, uint64_t& hash, uint64_t* slot) {
  return tuple_find(entries, index, key, probe, ctx, hash, slot);
}

KeyEq stored_eq_typed(const Value& stored, const Value& key, InterpContext& ctx) {
  if (is_identical(stored, key)) return KeyEq::Equal;
  if (stored.is(ValueKind::Ref)) {
    return ref_eq_typed(stored, key, ctx.heap(), ctx.interns(), ctx.native_levels_left());
  }
  return eq_key_typed(stored, key, ctx.heap(), ctx.interns());
}

bool is_simple_value(const Value& v, const Heap& heap) {
  if (!v.is(ValueKind::Ref)) return true;
  switch (heap.get(v.as_ref()).kind()) {
    case HeapKind::Str:
    case HeapKind::Bytes:
    case HeapKind::Range:
    case HeapKind::LongInt: return true;
    default: return false;
  }
}

Result<std::optional<uint64_t>, RunError> guarded_find_any(const RunVec<DictEntry>& entries, const HashIndex& index,
                                                           const Value& key, uint64_t hash, InterpContext& ctx) {
  if (auto decided = typed_find(entries, index, key, hash, ctx)) return *decided;
  return Lookup<DictEntry>(entries, index, key, hash, ctx).run();
}

Result<std::optional<uint64_t>, RunError> guarded_find_any(const SetStorage& s, const Value& key, uint64_t hash,
                                                           InterpContext& ctx) {
  if (auto decided = typed_find(s.raw_entries, s.index, key, hash, ctx)) return *decided;
  return Lookup<SetEntry>(s.raw_entries, s.index, key, hash, ctx, &s).run();
}

}  // namespace jeq::interp
