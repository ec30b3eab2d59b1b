// expandtabs: the result is built in a LimitedStringBuilder, so its growth
// is checked against the memory maximum before it happens; columns count
// characters.
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/ops/char_index.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/text/builder.h"

namespace jeq::interp::str_impl {
namespace {

Result<Value, RunError> memory_error(const ResourceError& e) { return err(e.into_run_error()); }

}  // namespace

Result<Value, RunError> expandtabs(Vm& vm, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kStrExpandtabsSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  int64_t tabsize = 8;
  if (auto given = bound.take(0)) {
    OwnedValue owned(heap, *given);
    auto n = value_to_index(vm, owned.get(), int_too_large_c_int_error);
    JEQ_TRY(n);
    if (*n > INT32_MAX || *n < INT32_MIN) return err(int_too_large_c_int_error());
    tabsize = *n < 0 ? 0 : *n;
  }
  LimitedStringBuilder out(heap);
  uint64_t column = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t len = utf8_char_len(static_cast<uint8_t>(text[pos]));
    const char c = text[pos];
    if (c == '\t') {
      ++pos;
      if (tabsize == 0) continue;
      // A tab's spaces are one append with one growth check.
      const uint64_t spaces = static_cast<uint64_t>(tabsize) - column % static_cast<uint64_t>(tabsize);
      if (auto r = out.push_repeated(" ", spaces); !r.ok()) return memory_error(r.error());
      column += spaces;
      continue;
    }
    column = c == '\n' || c == '\r' ? 0 : column + 1;
    if (auto r = out.push_str(text.substr(pos, len)); !r.ok()) return memory_error(r.error());
    pos += len;
  }
  return str_value_from_builder(heap, std::move(out));
}

}  // namespace jeq::interp::str_impl
