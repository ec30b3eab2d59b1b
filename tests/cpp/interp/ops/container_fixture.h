// A heap and context for comparisons and membership on containers built by
// hand, with every result shown as the text Python would print.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../heap/test_util.h"
#include "interp/heap/dict.h"
#include "interp/heap/hash.h"
#include "interp/heap/set_storage.h"
#include "interp/ops/compare.h"
#include "interp/ops/contains.h"
#include "interp/types/kind_rows.h"

namespace jeq::interp::testing {

class ContainerTest : public ::testing::Test {
 protected:
  // Lookups settle undecided keys with the full ==, as in a run.
  // `request_limit` is what each request's own size check compares with;
  // the heap's total bound stays the built-in ceiling, so that containers
  // larger than that limit can be built to check copies against it.
  // The kinds that live in their own folders are reached through the kind
  // tables, installed as every embedder installs them.
  explicit ContainerTest(std::optional<uint64_t> request_limit = std::nullopt) {
    types::install_kinds();
    heap_.tracker().memory_limit = request_limit;
    ctx_.on_eq = [this](const Value& a, const Value& b) { return value_eq_bool(ctx_, a, b); };
  }

  void TearDown() override {
    for (HeapId id : owned_) heap_.dec_ref(id);
    heap_.collect_cycles();
    for (HeapId id = 1; id < heap_.next_id(); ++id) EXPECT_FALSE(heap_.is_live(id)) << "leaked slot " << id;
    EXPECT_EQ(heap_.account().live(), 0u) << "charges not given back";
    EXPECT_EQ(ctx_.depth(), 0u);
  }

  // Builders: the new object takes its own references to the items and the
  // fixture owns it until the test ends.
  Value keep(HeapId id) {
    owned_.push_back(id);
    return Value::ref(id);
  }
  Value share(const Value& v) { return clone_ref(v, heap_); }
  std::vector<Value> shared(std::vector<Value> items) {
    for (const Value& v : items) share(v);
    return items;
  }
  ValueVec shared_run(std::vector<Value> items) { return values(heap_, shared(std::move(items))); }
  Value list(std::vector<Value> items) { return keep(new_list(heap_, shared(std::move(items)))); }
  Value tuple(std::vector<Value> items) { return keep(new_tuple(heap_, shared(std::move(items)))); }
  Value named(std::string type_name, std::vector<Value> items) {
    bool refs = false;
    for (const Value& v : items) refs = refs || v.is(ValueKind::Ref);
    return keep(heap_
                    .allocate_object(
                        NamedTuple{std::nullopt, std::move(type_name), {}, shared_run(std::move(items)), refs, 0, {}})
                    .value());
  }
  Value deque(std::vector<Value> items) {
    const size_t n = items.size();
    bool refs = false;
    for (const Value& v : items) refs = refs || v.is(ValueKind::Ref);
    return keep(heap_.allocate_object(Deque{shared_run(std::move(items)), 0, n, std::nullopt, 0, refs}).value());
  }
  Value str(const std::string& text) { return Value::intern_string(interns_.intern_str(text)); }
  Value dict(std::vector<std::pair<Value, Value>> entries, bool counter = false) {
    Dict d;
    if (counter) d.kind = std::make_unique<DictKind>(DictKind{DictKind::Tag::Counter, std::nullopt});
    for (auto& [k, v] : entries) {
      auto r = dict_set_item(d, share(k), share(v), ctx_);
      EXPECT_TRUE(r.ok());
    }
    return keep(heap_.allocate_object(std::move(d)).value());
  }
  Value counter(std::vector<std::pair<std::string, Value>> counts) {
    std::vector<std::pair<Value, Value>> entries;
    for (auto& [k, v] : counts) entries.emplace_back(str(k), v);
    return dict(std::move(entries), true);
  }
  Value set(std::vector<Value> members, bool frozen = false) {
    SetStorage s;
    for (const Value& v : members) {
      OwnedValue owned(heap_, share(v));
      auto hash = set_element_hash(v, ctx_);
      EXPECT_TRUE(hash.ok());
      auto found = set_find_hashed(s, v, *hash, ctx_);
      if (!found.ok() || found->has_value()) continue;
      EXPECT_TRUE(set_append_entry(s, SetEntry{owned.take(), static_cast<uint64_t>(*hash)}, heap_.account()).ok());
    }
    if (frozen) return keep(heap_.allocate_object(FrozenSet{std::move(s), 0}).value());
    return keep(heap_.allocate_object(Set{std::move(s)}).value());
  }
  template <class View>
  Value view(const Value& dict) {
    heap_.inc_ref(dict.as_ref());
    return keep(heap_.allocate_object(View{dict.as_ref()}).value());
  }
  Value range(int64_t start, int64_t stop, int64_t step) {
    return keep(heap_.allocate_object(Range{start, stop, step}).value());
  }
  Value slice(std::optional<int64_t> a, std::optional<int64_t> b, std::optional<int64_t> c) {
    return keep(heap_.allocate_object(Slice{a, b, c}).value());
  }
  static Value i(int64_t n) { return Value::integer(n); }

  // "True", "False" or "<ExcType>: <message>" ("!" first when uncatchable,
  // "internal: " for an internal error).
  std::string shown(const RunError& e) {
    if (e.kind() == RunErrorKind::Internal) return "internal: " + e.internal_text();
    std::string out = e.is_catchable() ? "" : "!";
    return out + std::string(exc_type_name(e.raise().exc.exc_type)) + ": " + e.raise().exc.arg.value_or("");
  }
  std::string shown(const Result<bool, RunError>& r) {
    if (!r.ok()) return shown(r.error());
    return *r ? "True" : "False";
  }
  std::string eq(const Value& a, const Value& b) { return shown(value_eq_bool(ctx_, a, b)); }
  std::string cmp(CompareOp op, const Value& a, const Value& b) {
    auto r = compare_values(ctx_, op, a, b);
    if (!r.ok()) return shown(r.error());
    return r->as_bool() ? "True" : "False";
  }
  std::string in(const Value& container, const Value& item) { return shown(contains_op(ctx_, container, item)); }

  Heap heap_;
  Interns interns_;
  ScriptedContext ctx_{heap_, interns_};
  std::vector<HeapId> owned_;
};

}  // namespace jeq::interp::testing
