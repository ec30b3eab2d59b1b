// re.Match: construction from captures, character positions, its groups
// by subscript (match[g]), and the method table group, groups, groupdict,
// start, end, span.
#include "interp/types/re/match.h"

#include "base/fatal.h"
#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/ops/index.h"
#include "interp/ops/seq.h"
#include "interp/types/kind_rows.h"
#include "interp/types/re/match_span.h"
#include "interp/types/re/re.h"
#include "interp/vm/subscript.h"

namespace jeq::interp::types {
namespace {

RunError no_such_group() { return exc_error(ExcType::IndexError, "no such group"); }

// The value of a match group (group 0 the whole match): None for a group
// that did not take part, IndexError "no such group" for a number outside
// the pattern's groups.
Result<Value, RunError> match_group_value(Vm& vm, const ReMatch& m, int64_t group) {
  // The groups vector leaves out group 0, so a number equal to its size is still valid: with two
  // groups, 0, 1 and 2 pass.
  if (group < 0 || static_cast<uint64_t>(group) > m.groups.size()) return err(no_such_group());
  std::pair<uint64_t, uint64_t> span{m.start_byte, m.end_byte};
  if (group > 0) {
    // Group numbers start at 1 and the vector at 0.
    const auto& g = m.groups[static_cast<size_t>(group - 1)];
    if (!g) return Value::none();
    span = *g;
  }
  const std::string_view text = *str_text(m.subject, vm.heap(), vm.interns());
  return str_value_from_view(vm.heap(), text.substr(span.first, span.second - span.first));
}

// match[g]: a group by number (an int or a bool) or by name.
Result<Value, RunError> match_item(Vm& vm, HeapId id, const Value& key) {
  const ReMatch& m = *vm.heap().get(id).get<ReMatch>();
  if (key.is(ValueKind::Int) || key.is(ValueKind::Bool)) return match_group_value(vm, m, *int_like_i64(vm, key));
  if (const std::optional<std::string_view> name = str_text(key, vm.heap(), vm.interns())) {
    // The names are searched in order. An unknown name, like a key of another kind, ends in the
    // same IndexError as a number out of range.
    for (const auto& [group_name, number] : m.group_names) {
      if (group_name == *name) return match_group_value(vm, m, number);
    }
  }
  return err(no_such_group());
}

int64_t chars_in(std::string_view text) {
  int64_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9 and counts
  // once.
  for (char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

// The character index of a byte offset of a group. Offsets at or after the
// match's start count on from the match's own span, so a group costs a scan
// of the match only.
int64_t char_offset(Vm& vm, ReMatch& m, uint64_t offset) {
  // In ASCII text byte and character offsets are equal.
  if (m.subject_is_ascii) return static_cast<int64_t>(std::min<uint64_t>(offset, INT64_MAX));
  const std::string_view subject = re_match_subject(vm.heap(), vm.interns(), m);
  // Capped at the subject's size, which keeps the cuts below in range.
  const size_t o = std::min<uint64_t>(offset, subject.size());
  if (o >= m.start_byte) {
    const int64_t start = re_match_span(vm.heap(), vm.interns(), m).first;
    // In "éab" with the match "ab", the match starts at byte 2 and character 1, so byte 3 gives 1
    // plus one character, 2.
    return start + chars_in(subject.substr(m.start_byte, o - m.start_byte));
  }
  // A group captured inside a look-behind can lie before the match's start, so it is counted from
  // the subject's beginning.
  return chars_in(subject.substr(0, o));
}

// Wraps a value as a finished call and passes an error through.
Result<CallResult, RunError> value_result(Result<Value, RunError> v) {
  JEQ_TRY(v);
  return CallResult(call::Value{*v});
}

// The group a key of group(), or of match[key], names.
Result<Value, RunError> group_by_key(Vm& vm, HeapId id, const Value& key) { return get_item(vm, Value::ref(id), key); }

// No argument gives the whole match, one gives that group's value itself, and several give a tuple
// in argument order. A call with keywords skips both short paths, whatever its positional count.
Result<CallResult, RunError> group(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  if (args.positional_count() == 0 && !args.has_keywords()) {
    release_args(heap, args);
    return value_result(match_group_value(vm, *heap.get(id).get<ReMatch>(), 0));
  }
  if (args.positional_count() == 1 && !args.has_keywords()) {
    // The key's reference moves to this holder, which releases it on return; args is emptied so
    // that it no longer names the key.
    OwnedValue key(heap, args.positional_at(0));
    args = ArgValues();
    return value_result(group_by_key(vm, id, key.get()));
  }
  auto keys = without_keywords(std::move(args), "re.Match.group", heap);
  JEQ_TRY(keys);
  ValueVec values;
  // Room for every value is charged before the loop, which is what push_reserved counts on.
  if (auto room = values.reserve(heap.account(), keys->size()); !room.ok()) {
    keys->release(heap);
    return err(room.error().into_run_error());
  }
  while (auto key = keys->next()) {
    // Releases the key at the end of each turn, on the error path too.
    OwnedValue held(heap, *key);
    auto v = group_by_key(vm, id, held.get());
    // A bad key discards the whole call: the keys not yet read and the values gathered so far must
    // both be released.
    if (!v.ok()) {
      keys->release(heap);
      for (const Value& x : values) heap.release(x);
      return err(v.take_error());
    }
    push_reserved(values, *v);
  }
  return value_result(new_tuple_value(heap, std::move(values)));
}

Result<CallResult, RunError> groups(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  JEQ_TRY(check_no_args(std::move(args), "re.Match.groups", heap));
  const size_t n = heap.get(id).get<ReMatch>()->groups.size();
  ValueVec values;
  if (auto room = values.reserve(heap.account(), n); !room.ok()) return err(room.error().into_run_error());
  // Starts at 1, since the tuple leaves out the whole match.
  for (size_t g = 1; g <= n; ++g) {
    auto v = match_group_value(vm, *heap.get(id).get<ReMatch>(), static_cast<int64_t>(g));
    if (!v.ok()) {
      for (const Value& x : values) heap.release(x);
      return err(v.take_error());
    }
    push_reserved(values, *v);
  }
  return value_result(new_tuple_value(heap, std::move(values)));
}

Result<CallResult, RunError> groupdict(Vm& vm, HeapId id, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kMatchGroupdictSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  if (auto e = bound.take_deferred()) return err(std::move(*e));
  // Without an argument the fallback is None. The holder releases it on each way out from here.
  OwnedValue fallback(heap, bound.take(0).value_or(Value::none()));
  const ReMatch& m = *heap.get(id).get<ReMatch>();
  RunVec<ValuePair> pairs;
  if (auto room = pairs.reserve(heap.account(), m.group_names.size()); !room.ok()) {
    return err(room.error().into_run_error());
  }
  // Until the dict takes the pairs over, an early return has to release both halves of each one.
  auto release_pairs = [&] {
    for (const ValuePair& p : pairs) {
      heap.release(p.first);
      heap.release(p.second);
    }
  };
  for (const auto& [name, number] : m.group_names) {
    auto key = str_value_from_view(heap, name);
    if (!key.ok()) {
      release_pairs();
      return err(key.take_error());
    }
    auto v = match_group_value(vm, m, number);
    if (!v.ok()) {
      // This key is not in pairs yet, so release_pairs would miss it.
      heap.release(*key);
      release_pairs();
      return err(v.take_error());
    }
    // None here means that the group took no part, as a group that matched empty text gives an
    // empty str. Each such entry takes its own copy of the fallback, because the pairs and the
    // holder release theirs separately.
    const Value value = v->is(ValueKind::None) ? vm.copy(fallback.get()) : *v;
    push_reserved(pairs, ValuePair{*key, value});
  }
  auto dict = dict_from_pairs(std::move(pairs), vm);
  JEQ_TRY(dict);
  return value_result(heap.new_object(std::move(*dict)));
}

// Selects which end of the span start(), end() and span() return from their shared code.
enum class SpanPart : uint8_t { Start, End, Both };

Result<CallResult, RunError> span_method(Vm& vm, HeapId id, ArgValues args, SpanPart part) {
  Heap& heap = vm.heap();
  const char* name = part == SpanPart::Start ? "re.Match.start"
                     : part == SpanPart::End ? "re.Match.end"
                                             : "re.Match.span";
  auto arg = get_zero_or_one(std::move(args), name, heap);
  JEQ_TRY(arg);
  // Without an argument the call is about group 0, the whole match.
  int64_t g = 0;
  if (*arg) {
    OwnedValue key(heap, **arg);
    if (key.get().is(ValueKind::Bool)) {
      g = key.get().as_bool() ? 1 : 0;
    } else if (key.get().is(ValueKind::Int)) {
      g = key.get().as_int();
    } else {
      return err(no_such_group());
    }
  }
  ReMatch& m = *heap.get(id).get<ReMatch>();
  // These values stay for a valid group that took no part, so its span is (-1, -1).
  std::pair<int64_t, int64_t> span{-1, -1};
  if (g == 0) {
    span = re_match_span(heap, vm.interns(), m);
  } else if (g < 0 || static_cast<uint64_t>(g) > m.groups.size()) {
    return err(no_such_group());
  } else if (const auto& bytes = m.groups[static_cast<size_t>(g - 1)]) {
    const auto [from, to] = *bytes;
    // Captures are stored in bytes, while Python counts characters, so both ends are converted.
    span = {char_offset(vm, m, from), char_offset(vm, m, to)};
  }
  if (part == SpanPart::Start) return CallResult(call::Value{Value::integer(span.first)});
  if (part == SpanPart::End) return CallResult(call::Value{Value::integer(span.second)});
  // A pair's block and slot in one step: finditer's spans come by the thousand.
  return value_result(new_pair_value(heap, Value::integer(span.first), Value::integer(span.second)));
}

}  // namespace

// Builds the match from the matcher's current spans, so it must run after a successful search with
// this program and before the matcher's next one.
Result<Value, RunError> re_match_from_captures(Vm& vm, const re::Program& program, const re::Matcher& matcher,
                                               const Value& subject, bool subject_is_ascii,
                                               std::optional<std::pair<int64_t, int64_t>> char_span) {
  const auto whole = matcher.span(0);
  if (!whole) fatal("group 0 always exists on a successful match");
  ReMatch m;
  m.start_byte = whole->first;
  m.end_byte = whole->second;
  m.subject_is_ascii = subject_is_ascii;
  m.span = char_span;
  const uint32_t n = re::group_count(program);
  m.groups.reserve(n);
  // Stored in group order from 1, the layout that the index "group - 1" above relies on; a group
  // that took no part is kept as an empty entry, so later ones do not shift.
  for (uint32_t g = 1; g <= n; ++g) m.groups.push_back(matcher.span(g));
  m.group_names = re::group_names(program);
  // The spans are offsets into the subject, so the match has to hold it for as long as it lives.
  m.subject = vm.copy(subject);
  return vm.heap().new_object(std::move(m));
}

// Picks the method by name and hands it the arguments, which that method then has to consume.
Result<CallResult, RunError> re_match_call_attr(Vm& vm, HeapId match, const AttrName& name, ArgValues args) {
  if (attr_is(name, StaticString::Group)) return group(vm, match, std::move(args));
  if (attr_is(name, StaticString::Groups)) return groups(vm, match, std::move(args));
  if (attr_is(name, StaticString::Groupdict)) return groupdict(vm, match, std::move(args));
  if (attr_is(name, StaticString::Start)) return span_method(vm, match, std::move(args), SpanPart::Start);
  if (attr_is(name, StaticString::End)) return span_method(vm, match, std::move(args), SpanPart::End);
  if (attr_is(name, StaticString::Span)) return span_method(vm, match, std::move(args), SpanPart::Both);
  // No method took the arguments on this path, so they are released here before the attribute
  // error.
  release_args(vm.heap(), args);
  return err(no_attribute_error_for_type_name("re.Match", attr_text(name, vm.interns())));
}

// Enters match_item as the subscript operation of re.Match objects.
void re_rows(KindRows& rows) { rows.machine_of(HeapKind::ReMatch).get_item = match_item; }

}  // namespace jeq::interp::types
