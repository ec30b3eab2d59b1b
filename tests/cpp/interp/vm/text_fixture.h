// A heap of hand-built objects rendered by the repr family outside any
// run: the scripted context answers the instances' dunders and a small
// function table names functions. Every result is shown as its text or its
// error.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interp/heap/instance_attrs.h"
#include "interp/ops/big.h"
#include "interp/ops/container_fixture.h"
#include "interp/ops/seq.h"
#include "interp/types/format/format.h"
#include "interp/types/repr/repr.h"

namespace jeq::interp::testing {

class TextTest : public ContainerTest {
 protected:
  explicit TextTest(std::optional<uint64_t> request_limit = std::nullopt) : ContainerTest(request_limit) {
    for (const char* name : {"f", "g", "coro"}) {
      CompiledFunction fn;
      fn.name.name = interns_.intern_str(name);
      functions_.push_back(std::move(fn));
    }
    ctx_.on_dunder = [this](HeapId instance, std::string_view name) -> Result<std::optional<Value>, RunError> {
      auto it = dunders_.find({instance, std::string(name)});
      if (it == dunders_.end()) return std::optional<Value>();
      return it->second();
    };
  }

  TextEnv env() { return TextEnv{ctx_, functions_}; }

  void TearDown() override {
    if (forced_depth_) {
      // Every rendering at the limit left the depth where the test put it.
      EXPECT_EQ(ctx_.depth(), *forced_depth_);
      ctx_.set_depth(0);
    }
    ContainerTest::TearDown();
  }

  // "<error text>" as ContainerTest shows it, else the text.
  std::string text_or_error(Result<std::string, RunError> r) { return r.ok() ? *r : shown(r.error()); }
  std::string repr(const Value& v) { return text_or_error(repr_text(env(), v)); }
  std::string str_of(const Value& v) { return text_or_error(str_text_of(env(), v)); }
  std::string fmt(const Value& v, std::string_view spec) {
    auto parsed = FormatSpec::parse(spec);
    if (!parsed.ok()) return "spec error: " + format_spec_error(parsed.error());
    return text_or_error(format_value(env(), v, *parsed));
  }
  // The text of a str value (released).
  std::string take_text(Result<Value, RunError> r) {
    if (!r.ok()) return shown(r.error());
    OwnedValue owned(heap_, *r);
    return std::string(*str_text(owned.get(), heap_, interns_));
  }

  Value heap_str(std::string text) { return keep(new_str(heap_, std::move(text))); }
  Value object(HeapObject payload) { return keep(heap_.allocate_object(std::move(payload)).value()); }
  Value long_int(std::string_view decimal) {
    const bool negative = !decimal.empty() && decimal[0] == '-';
    BigInt big = BigInt::from_digits(decimal.substr(negative ? 1 : 0), 10).value();
    if (negative) mpz_neg(big_mut(big), big.raw());
    return object(LongInt{std::move(big)});
  }

  // A user class with a namespace of (name, value) entries, and instances.
  Value user_class(std::string name, std::vector<std::pair<std::string, Value>> names = {}) {
    Dict ns;
    for (auto& [k, v] : names) file_str_entry(heap_, ns, interns_, k, share(v));
    return object(ClassObject{ClassName{interns_.intern_str(name), ""}, std::move(ns), {}, std::nullopt});
  }
  Value instance(const Value& cls, std::vector<std::pair<std::string, Value>> attrs = {}) {
    heap_.inc_ref(cls.as_ref());
    const Value made = object(Instance(cls.as_ref()));
    for (auto& [k, v] : attrs) {
      auto stored = instance_store(ctx_, made.as_ref(), str(k), share(v));
      EXPECT_TRUE(stored.ok() && !*stored);
    }
    return made;
  }
  // A dataclass: its namespace holds __dataclass_fields__ with one Field per name.
  Value dataclass(std::string name, std::vector<std::string> fields) {
    Dict field_dict;
    for (const std::string& f : fields) {
      const Value field = object(
          DataclassField{Value::builtin(BuiltinKind::of_type(TypeCode::Int)), std::nullopt, interns_.intern_str(f)});
      file_str_entry(heap_, field_dict, interns_, f, share(field));
    }
    const Value fd = object(std::move(field_dict));
    return user_class(std::move(name), {{"__dataclass_fields__", fd}});
  }
  // Scripts an instance's dunder; the answer is a new reference each time.
  void on_dunder(const Value& inst, std::string name, std::function<Result<std::optional<Value>, RunError>()> f) {
    dunders_[{inst.as_ref(), std::move(name)}] = std::move(f);
  }
  void dunder_returns(const Value& inst, std::string name, Value v) {
    on_dunder(inst, std::move(name),
              [this, v]() -> Result<std::optional<Value>, RunError> { return std::optional<Value>(share(v)); });
  }

  void dunder_raises(const Value& inst, std::string name, std::string message) {
    on_dunder(inst, std::move(name), [message]() -> Result<std::optional<Value>, RunError> {
      return err(exc_error(ExcType::ValueError, message));
    });
  }

  // A host object of the class `name` with (key, value) attributes.
  Value host(std::string name, std::vector<std::pair<Value, Value>> attrs) {
    const Value cls = object(HostClassType{std::move(name), Dict{}, {}});
    Dict d;
    for (auto& [k, v] : attrs) {
      auto r = dict_set_item(d, share(k), share(v), ctx_);
      EXPECT_TRUE(r.ok());
    }
    heap_.inc_ref(cls.as_ref());
    return object(HostClass{cls.as_ref(), std::move(d)});
  }

  // The run's clock past its limit: long walks stop at the deadline.
  void deadline_passed() {
    heap_.tracker().time_limit = Duration{0, 1};
    heap_.tracker().time_used_total = Duration{1, 0};
  }
  // The run at the recursion limit: every container shows its marker.
  void at_depth_limit() { force_depth(heap_.tracker().effective_recursion_limit()); }
  void force_depth(uint64_t d) {
    forced_depth_ = d;
    ctx_.set_depth(d);
  }

  FunctionTable functions_;
  std::optional<uint64_t> forced_depth_;
  std::map<std::pair<HeapId, std::string>, std::function<Result<std::optional<Value>, RunError>()>> dunders_;
};

}  // namespace jeq::interp::testing
