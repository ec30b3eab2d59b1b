// A heap with helpers to build operands and to show step results as the
// text Python would print, for tables of exact expected results.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../heap/test_util.h"
#include "interp/heap/heap.h"
#include "interp/ops/big.h"
#include "interp/ops/step.h"
#include "interp/types/kind_rows.h"
#include "interp/value/text_forms.h"

namespace jeq::interp::testing {

class OpsTest : public ::testing::Test {
 protected:
  // `request_limit` is what each request's own size check compares with;
  // the heap's total bound stays the built-in ceiling, so that operands
  // larger than that limit can be built to check requests against it.
  // The kinds that live in their own folders are reached through the kind
  // tables, installed as every embedder installs them.
  explicit OpsTest(std::optional<uint64_t> request_limit = std::nullopt) {
    types::install_kinds();
    heap_.tracker().memory_limit = request_limit;
  }

  // Every operand and result a test makes is released, so only the shared
  // empty tuple may be left.
  void TearDown() override {
    for (Value v : owned_) heap_.release(v);
    for (HeapId id = 1; id < heap_.next_id(); ++id) EXPECT_FALSE(heap_.is_live(id)) << "leaked slot " << id;
    EXPECT_EQ(heap_.account().live(), 0u) << "charges not given back";
  }

  // A heap big integer from its decimal text, kept until the test ends.
  Value big(const std::string& decimal) {
    const bool neg = !decimal.empty() && decimal[0] == '-';
    auto b = BigInt::from_digits(neg ? decimal.substr(1) : decimal, 10);
    EXPECT_TRUE(b.ok());
    BigInt v = std::move(b).value();
    if (neg) mpz_neg(big_mut(v), v.raw());
    return keep(Value::ref(heap_.allocate_object(LongInt{std::move(v)}).value()));
  }
  Value keep(Value v) {
    owned_.push_back(v);
    return v;
  }
  // An operand from its table text: "True"/"False", a float (with '.', 'e',
  // "inf" or "nan"), "L<digits>" for a heap big integer, else an Int.
  Value operand(const std::string& s) {
    if (s == "True" || s == "False") return Value::boolean(s == "True");
    if (s[0] == 'L') return big(s.substr(1));
    if (s.find_first_of(".en") != std::string::npos) return Value::floating(std::strtod(s.c_str(), nullptr));
    return Value::integer(std::stoll(s));
  }

  // The Python text of a number, "NotHandled", or "<ExcType>: <message>"
  // (with a leading "!" for an uncatchable error). A value is released.
  std::string show(StepResult r) {
    if (r.is_not_handled()) return "NotHandled";
    if (r.is_error()) {
      const RunError& e = r.error();
      std::string out = e.is_catchable() ? "" : "!";
      out += exc_type_name(e.raise().exc.exc_type);
      out += ": ";
      out += e.raise().exc.arg.value_or("");
      return out;
    }
    const Value v = r.value();
    std::string out = text(v);
    heap_.release(v);
    return out;
  }
  std::string text(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Bool: return v.as_bool() ? "True" : "False";
      case ValueKind::Int: return std::to_string(v.as_int());
      case ValueKind::Float: return float_repr(v.as_float());
      case ValueKind::Ref: {
        const LongInt* l = heap_.get(v.as_ref()).get<LongInt>();
        if (l == nullptr) return "<heap " + std::string(heap_kind_name(heap_.get(v.as_ref()).kind())) + ">";
        // A heap big integer must never hold a value of the Int range.
        EXPECT_FALSE(l->value.fits_i64()) << "unnormalised " << l->value.to_decimal();
        return "L" + l->value.to_decimal();
      }
      default: return "<" + value_debug(v) + ">";
    }
  }

  Heap heap_;
  std::vector<Value> owned_;
};

}  // namespace jeq::interp::testing
