// The fixed attributes of paths, open files, regular-expression patterns
// and matches. Every name is matched by its static id; only the result is
// built.
#include <string>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/ops/seq.h"
#include "interp/types/path/text.h"
#include "interp/types/readers.h"

namespace jeq::interp::types {
namespace {

ReadResult no_attribute(std::string_view type, const AttrName& name, const Vm& vm) {
  return err(no_attribute_error(type, attr_text(name, vm.interns())));
}

Result<Value, RunError> text_value(Vm& vm, std::string_view text) { return str_value_from_view(vm.heap(), text); }

Result<Value, RunError> str_sequence(Vm& vm, const std::vector<std::string_view>& texts, bool as_list) {
  Heap& heap = vm.heap();
  ValueVec items;
  // Reserving for every text up front leaves making a str as the one step in the loop that can
  // fail.
  if (auto r = items.reserve(heap.account(), texts.size()); !r.ok()) return err(r.error().into_run_error());
  for (std::string_view t : texts) {
    auto s = text_value(vm, t);
    if (!s.ok()) {
      // On failure the strs already collected are released, since no list or tuple has taken them
      // over yet.
      release_all(heap, items);
      return err(s.take_error());
    }
    push_reserved(items, *s);
  }
  return as_list ? new_list_value(heap, std::move(items)) : new_tuple_value(heap, std::move(items));
}

// The mode kind indexes both tables, so their entries must stay in the same order: kind 3 is "w+"
// for a text file and "wb+" for a binary one.
const char* file_mode_text(const OpenFile& f) {
  static constexpr const char* kText[] = {"r", "r+", "w", "w+", "a", "a+"};
  static constexpr const char* kBinary[] = {"rb", "rb+", "wb", "wb+", "ab", "ab+"};
  // Both tables have six entries, so this check must come before either is indexed.
  if (f.mode_kind > 5) fatal("open file with an unknown mode kind");
  return f.binary ? kBinary[f.mode_kind] : kText[f.mode_kind];
}

}  // namespace

ReadResult path_getattr(Vm& vm, HeapId id, const AttrName& name) {
  // The text is copied out of the heap object, so the pieces the helpers cut from it do not depend
  // on that object while new objects are being allocated.
  const std::string text = vm.heap().get(id).get<Path>()->text;
  if (name_is(name, StaticString::Name)) return found(text_value(vm, path_final_component(text)));
  // The parent is a new Path object, where the name, stem and suffix are strs.
  if (name_is(name, StaticString::Parent)) return found(vm.heap().new_object(Path{path_parent(text), 0}));
  if (name_is(name, StaticString::Stem)) return found(text_value(vm, path_stem(text)));
  if (name_is(name, StaticString::Suffix)) return found(text_value(vm, path_suffix(text)));
  // Suffixes come back as a list and parts as a tuple; the last argument picks between them.
  if (name_is(name, StaticString::Suffixes)) return found(str_sequence(vm, path_suffixes(text), true));
  if (name_is(name, StaticString::Parts)) return found(str_sequence(vm, path_parts(text), false));
  return no_attribute("PosixPath", name, vm);
}

ReadResult open_file_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const HeapObject& o = vm.heap().get(id);
  const OpenFile& f = *o.get<OpenFile>();
  if (attr_is(name, StaticString::Name)) return found(text_value(vm, f.path));
  if (attr_is(name, StaticString::Closed)) return found(Value::boolean(f.closed));
  if (attr_is(name, StaticString::Mode)) return found(text_value(vm, file_mode_text(f)));
  // A binary file has no encoding, so the name falls through to the attribute error. For a text
  // file the answer is fixed.
  if (attr_is(name, StaticString::Encoding) && !f.binary) return found(text_value(vm, "utf-8"));
  // The type name is worked out from the object itself, whereas the other readers in this file
  // name a fixed type.
  return no_attribute(heap_type_name(o, vm.heap(), vm.interns()), name, vm);
}

ReadResult re_pattern_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const RePattern& p = *vm.heap().get(id).get<RePattern>();
  if (attr_is(name, StaticString::PatternAttr)) return found(text_value(vm, p.pattern));
  if (attr_is(name, StaticString::Flags)) return found(Value::integer(p.flags));
  return no_attribute("re.Pattern", name, vm);
}

ReadResult re_match_getattr(Vm& vm, HeapId id, const AttrName& name) {
  const ReMatch& m = *vm.heap().get(id).get<ReMatch>();
  // This is the whole subject that was searched, not the part that matched.
  if (attr_is(name, StaticString::StringAttr)) return found(vm.copy(m.subject));
  return no_attribute("re.Match", name, vm);
}

}  // namespace jeq::interp::types
