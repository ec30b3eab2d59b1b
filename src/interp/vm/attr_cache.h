// The machine's caches of the attribute and name instructions: for each
// instruction (by its address in its code) where its last execution found
// the answer. An entry only says where to look: every use checks the place
// against the object in hand (an instance's attribute layout, which names
// every attribute it holds in order; a class namespace's entry against the
// instruction's own name), so an entry that went stale (an instance whose
// attributes were added in another order or that holds a dict, a class
// attribute rebound or removed, a global defined over a builtin) just
// misses and the instruction takes its general path, which fills the entry
// again. A store's entry also names the class of the instance that filled
// it, which took the store then: an instance of that class needs no look at
// its class, as only the dataclass decorator makes a class refuse stores,
// and it clears the table.
//
// The table has a fixed size, lives with the machine and is never saved:
// a resumed run starts with an empty one. It is the machine's own, like the
// compiled code it describes, and not charged to the run. An instruction
// has two rows it may take, so that two hot instructions whose addresses
// share a row (which code placement makes a matter of chance) keep both
// their entries; a third takes turns with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.h"
#include "interp/value/run_error.h"
#include "interp/value/value.h"
#include "interp/vm/direct_answer.h"

namespace jeq::interp {

class Vm;
struct CompiledFunction;

struct AttrSite {
  enum class Kind : uint8_t {
    Empty,
    Own,      // an instance of layout `layout`: its own attribute at `index` of its values; the instance's
              // class was `class_id` where the entry was filled
    Class,    // an instance of class `class_id` and layout `layout`, which lacks the name: the class's
              // namespace entry at `index`
    Add,      // a store into an instance of layout `layout` that lacks the name: it gains the name at the
              // end, its layout becoming `index`; the instance's class was `class_id`
    Builtin,  // an unbound global `name` (a slot or a name id) that is the builtin `value`
    Method,   // a method call on a heap object of kind `index`: the kind's direct entry `method`
    Init,     // a call of the class `class_id`: its namespace entry at `index`, under the key `value`, is __init__
    NoInit,   // a call of the class `class_id`, whose namespace held neither __init__ nor dataclass fields when
              // the heap's class epoch was `epoch`
    ModuleFunction,  // a call of the module function `value` with `layout` values: its direct entry `method`;
                     // from the module `class_id` (none for a plain call), its namespace entry at `index`
    Function,        // a method call on an instance of class `class_id` and layout `layout`, which lacks the name:
                     // the class's namespace entry at `index` is the plain function `value`, whose record
                     // `function` (of id `function_id`) takes the receiver and the call's arguments exactly;
                     // it was so when the heap's class epoch was `epoch`
    ClassValue,      // a read of an instance of class `class_id` and layout `layout`, which lacks the name: the
                     // class's namespace entry at `index` is `value`, which holds no reference and is no
                     // function; it was so when the heap's class epoch was `epoch`
  };
  const uint8_t* site = nullptr;
  HeapId class_id = 0;
  Value value;
  uint32_t index = 0;
  uint16_t name = 0;
  Kind kind = Kind::Empty;
  // The direct entry of a Method or ModuleFunction entry; a Function,
  // ClassValue or NoInit entry, which has none, keeps its epoch in the room.
  union Direct {
    DirectMethod method = nullptr;
    uint64_t epoch;
  };
  Direct direct = {};
  uint32_t layout = 0;
  uint32_t function_id = 0;
  const CompiledFunction* function = nullptr;
};
// A row is a cache line: a row's address is its index shifted, and one
// entry's checks read one line.
static_assert(sizeof(AttrSite) == 64);

class AttrCache {
 public:
  static constexpr size_t kRows = 2048;

  // The entry of an instruction, or null when neither of its rows holds it.
  AttrSite* find(const uint8_t* site) {
    AttrSite* pair = rows_ + index(site);
    if (pair[0].site == site) [[likely]]
      return &pair[0];
    return pair[1].site == site ? &pair[1] : nullptr;
  }
  // The row an instruction fills: its own, else an empty one, else the
  // first of its pair, whose entry moves to the second (the older entry
  // there gives way). The table is made on the first fill: a machine that
  // runs a stretch between two pauses without attributes pays nothing for
  // it. A pointer from find does not survive a fill.
  AttrSite& row(const uint8_t* site) {
    if (owned_ == nullptr) {
      owned_ = std::make_unique<Rows>();
      rows_ = owned_->data();
    }
    AttrSite* pair = rows_ + index(site);
    if (pair[0].site == site || pair[0].site == nullptr) return pair[0];
    if (pair[1].site == site || pair[1].site == nullptr) return pair[1];
    pair[1] = pair[0];
    return pair[0];
  }
  // Forgets every entry, the rows staying in place (a pointer from find
  // then reads an empty entry).
  void clear() {
    if (owned_ != nullptr) owned_->fill(AttrSite{});
  }

 private:
  // The first of the instruction's two rows.
  static size_t index(const uint8_t* site) {
    const auto a = reinterpret_cast<uintptr_t>(site);
    return ((a ^ (a >> 10)) & (kRows / 2 - 1)) * 2;
  }

  struct alignas(64) Rows : std::array<AttrSite, kRows> {};
  // Until the first fill, finds look in a shared table that stays empty
  // (no instruction's address is null): a find tests no table's presence.
  // Only row() writes, and only to a machine's own table.
  static inline Rows no_rows_{};
  std::unique_ptr<Rows> owned_;
  AttrSite* rows_ = no_rows_.data();
};

}  // namespace jeq::interp
