// The frame the base64 and binascii functions share: the pack bound against
// the function's signature, the bound values held until the call ends
// (released on every path), and the result as a new bytes value.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/vm/call_result.h"
#include "interp/vm/vm.h"

namespace jeq::interp::modules {

template <size_t N>
class CodecArgs {
 public:
  CodecArgs(const CodecArgs&) = delete;
  CodecArgs& operator=(const CodecArgs&) = delete;
  CodecArgs(CodecArgs&& o) noexcept : heap_(o.heap_), values_(o.values_) { o.heap_ = nullptr; }
  ~CodecArgs() {
    if (heap_ == nullptr) return;
    for (const std::optional<Value>& v : values_) {
      if (v) heap_->release(*v);
    }
  }

  // Binds the pack (consumed); the binder's errors come back as they are.
  static Result<CodecArgs, RunError> bind(Vm& vm, const NativeSignature& signature, ArgValues args) {
    BoundArgs<N> bound(signature, vm.heap());
    JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
    if (auto e = bound.take_deferred()) return err(std::move(*e));
    CodecArgs out(vm.heap());
    for (size_t i = 0; i < N; ++i) {
      if (signature.params()[i].required) {
        auto v = bound.take_required(i);
        JEQ_TRY(v);
        out.values_[i] = *v;
      } else {
        out.values_[i] = bound.take(i);
      }
    }
    return out;
  }

  // A required parameter's value (borrowed).
  const Value& operator[](size_t i) const {
    if (!values_[i]) fatal("required FromArgs slot checked before build");
    return *values_[i];
  }
  // An optional parameter's value; none when absent or None.
  std::optional<Value> given(size_t i) const {
    if (!values_[i] || values_[i]->is(ValueKind::None)) return std::nullopt;
    return values_[i];
  }
  // An optional parameter's value as passed, None included.
  const std::optional<Value>& raw(size_t i) const { return values_[i]; }
  // The truth of an optional flag; false when absent.
  Result<bool, RunError> flag(Vm& vm, size_t i) const {
    if (!values_[i]) return false;
    return vm.truth(*values_[i]);
  }

 private:
  explicit CodecArgs(Heap& heap) : heap_(&heap) {}
  Heap* heap_;
  std::array<std::optional<Value>, N> values_{};
};

// A codec's bytes (or its error) as the call's result.
Result<CallResult, RunError> bytes_result(Vm& vm, Result<std::string, RunError> bytes);

// The Ascii85 functions of base64.
Result<CallResult, RunError> a85encode(Vm& vm, ArgValues args);
Result<CallResult, RunError> a85decode(Vm& vm, ArgValues args);

}  // namespace jeq::interp::modules
