// The json string cache: while one stretch of a run lasts, equal short
// strings read by json.loads are one heap str. The cache lives in the
// machine's slot (made by the first loads that needs it), is moved out for
// the length of a parse, and is dropped with every value it holds when the
// run pauses or ends; nothing of it is ever saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/value/run_error.h"

namespace jeq::interp {
class Vm;
}

namespace jeq::interp::modules {

class JsonStringCache {
 public:
  static constexpr size_t kSlots = 16384;
  static constexpr size_t kProbe = 5;
  static constexpr size_t kMinText = 2;
  static constexpr size_t kMaxText = 64;

  explicit JsonStringCache(Heap& heap);
  ~JsonStringCache();
  JsonStringCache(const JsonStringCache&) = delete;
  JsonStringCache& operator=(const JsonStringCache&) = delete;

  // A str of a text of kMinText to kMaxText bytes, one new reference: the
  // cached one, or a new one filed in the first empty probed slot (the
  // cache keeps a reference of its own). With every probed slot taken by
  // another text, the new str is not cached and nothing is evicted.
  Result<Value, RunError> lookup_or_insert(std::string_view text);

 private:
  // A slot holds a str value (the text itself is the str's, which never
  // changes) and the keyed hash of that text; an empty slot holds none.
  struct Slot {
    uint64_t hash = 0;
    Value value;
  };
  Heap& heap_;
  std::unique_ptr<Slot[]> slots_;
  uint64_t keys_[2] = {};
};

// The machine's cache, taken out of its slot (null when it has none yet).
std::unique_ptr<JsonStringCache> take_json_cache(Vm& vm);
// Puts a cache back into the machine's slot; a null one leaves it empty.
void return_json_cache(Vm& vm, std::unique_ptr<JsonStringCache> cache);

}  // namespace jeq::interp::modules
