/*
 * Copies, releases and merges a partial's arguments, with the reference counts kept by hand.
 * Copying a vector of values adds no references, so clone_partial_parts takes one for each value
 * after the copy, and release_partial_parts gives them back when the copy is not used up.
 * merge_keywords then moves the references of the incoming pairs into such a list. After a refused
 * merge the list still owns its entries, and its holder must release them.
 */
#include "interp/types/partial/parts.h"

#include <optional>
#include <string_view>

#include "interp/heap/hash_index.h"
#include "interp/heap/names.h"
#include "interp/value/siphash.h"

namespace jeq::interp {

Result<PartialParts, RunError> clone_partial_parts(Heap& heap, const Partial& p) {
  // Three positional values and two keywords are estimated at 16 * 3 + 32 * 2 = 112 bytes.
  const uint64_t estimate = 16 * static_cast<uint64_t>(p.args.size()) + 32 * static_cast<uint64_t>(p.kwargs.size());
  if (auto fits = heap.tracker().check_memory(estimate); !fits.ok()) return err(fits.error().into_run_error());
  PartialParts out;
  auto args = ValueVec::copy_of(heap.account(), p.args.data(), p.args.size());
  if (!args.ok()) return err(args.error().into_run_error());
  auto keywords = RunVec<ValuePair>::copy_of(heap.account(), p.kwargs.data(), p.kwargs.size());
  if (!keywords.ok()) return err(keywords.error().into_run_error());
  // References are taken only once both copies have succeeded, so the error returns above have
  // none to give back.
  out.function = clone_ref(p.function, heap);
  out.args = std::move(*args);
  out.keywords = std::move(*keywords);
  for (const Value& v : out.args) clone_ref(v, heap);
  for (const ValuePair& k : out.keywords) {
    clone_ref(k.first, heap);
    clone_ref(k.second, heap);
  }
  return out;
}

void release_partial_parts(Heap& heap, PartialParts& parts) {
  heap.release(parts.function);
  parts.function = Value::none();
  for (const Value& v : parts.args) heap.release(v);
  for (const ValuePair& k : parts.keywords) {
    heap.release(k.first);
    heap.release(k.second);
  }
  parts.args.release_storage();
  parts.keywords.release_storage();
}

Result<void, RunError> merge_keywords(Heap& heap, const Interns& interns, RunVec<ValuePair>& into,
                                      KwargsValues incoming) {
  // Up to 8 pairs a scan costs less than an index; the index lives for this
  // merge only.
  constexpr size_t kScanLimit = 8;
  HashIndex index;
  bool indexed = false;
  auto hash_of = [&](const Value& name) -> uint64_t {
    auto t = str_text(name, heap, interns);
    // A name that is no str is filed under 0 so that every list position has an index entry; the
    // text comparison keeps it from matching.
    return t ? str_hash_raw(*t) : 0;
  };
  auto hash_at = [&](uint64_t p) { return hash_of(into[p].first); };
  const size_t n = incoming.size();
  for (size_t i = 0; i < n; ++i) {
    const Value name = incoming.name(i);
    const Value value = incoming.value(i);
    auto refuse = [&](MemoryExceeded e) -> Result<void, RunError> {
      heap.release(name);
      heap.release(value);
      // Pair i is already read but not yet placed, so it is released by hand and the rest from i +
      // 1.
      incoming.release_from(heap, i + 1);
      return err(e.into_run_error());
    };
    if (!indexed && into.size() > kScanLimit) {
      // Room for the case that every remaining name is new: 9 listed pairs with 4 still to come
      // ask for 13.
      auto built = HashIndex::with_capacity(heap.account(), into.size() + (n - i));
      if (!built.ok()) return refuse(built.error());
      index = std::move(*built);
      index.refile_all(into.size(), hash_at);
      indexed = true;
    }
    std::optional<size_t> found;
    if (auto text = str_text(name, heap, interns)) {
      auto same = [&](uint64_t pos) {
        auto other = str_text(into[pos].first, heap, interns);
        return other && *other == *text;
      };
      if (indexed) {
        index.for_each_match(str_hash_raw(*text), [&](uint64_t, uint64_t pos) {
          if (!same(pos)) return true;
          // Different names may share a hash, so true goes on to the next candidate and false ends
          // the search.
          found = pos;
          return false;
        });
      } else {
        for (size_t p = 0; p < into.size() && !found; ++p) {
          if (same(p)) found = p;
        }
      }
    }
    if (found) {
      heap.release(into[*found].second);
      into[*found].second = value;
      heap.release(name);
      continue;
    }
    if (indexed) {
      // Made before the pair is appended: a refusal here leaves the list without it, and the
      // insert below finds its room ready.
      if (auto room = index.make_room(heap.account(), hash_at); !room.ok()) return refuse(room.error());
    }
    if (auto grown = into.push_back(heap.account(), ValuePair{name, value}); !grown.ok()) return refuse(grown.error());
    if (indexed) index.insert(hash_of(name), into.size() - 1, hash_at);
  }
  incoming.release_from(heap, n);
  return {};
}

}  // namespace jeq::interp
