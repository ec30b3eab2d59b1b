// collections.namedtuple: checks the type name and the field names with
// CPython's rules and texts, and makes the class object whose calls build
// the named tuples.
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/heap/names.h"
#include "interp/modules/modules.h"
#include "interp/ops/seq.h"
#include "interp/parse/ident.h"
#include "interp/types/str/white_space.h"
#include "interp/value/text_forms.h"
#include "interp/vm/iter.h"
#include "interp/vm/text.h"

namespace jeq::interp::modules {
namespace {

// The text of a str, or str() of any other value (consumed).
Result<std::string, RunError> text_of(Vm& vm, Value v) {
  // Releases v on every way out. The text is a view that may point into v, so it is copied into a
  // string before that happens.
  OwnedValue owned(vm.heap(), v);
  if (std::optional<std::string_view> text = str_text(v, vm.heap(), vm.interns())) return std::string(*text);
  return value_str(vm, v);
}

// "x, y" and "x y" alike: commas count as white space.
std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> names;
  std::string current;
  for (size_t pos = 0; pos < text.size();) {
    // White space can be several bytes long, so pos moves by its whole length and no character is
    // cut in two.
    const size_t space = text[pos] == ',' ? 1 : str_impl::white_space_len(text, pos);
    if (space > 0) {
      // An empty current means two separators in a row, so "x,, y" gives x and y with no empty
      // name between them.
      if (!current.empty()) names.push_back(std::exchange(current, {}));
      pos += space;
    } else {
      current += text[pos++];
    }
  }
  // The last name has no separator after it to push it.
  if (!current.empty()) names.push_back(std::move(current));
  return names;
}

Result<std::vector<std::string>, RunError> field_names_of(Vm& vm, Value v) {
  if (std::optional<std::string_view> text = str_text(v, vm.heap(), vm.interns())) {
    std::vector<std::string> names = split_names(*text);
    // Safe to release only now, since split_names has copied its pieces out of the viewed text.
    vm.heap().release(v);
    return names;
  }
  auto items = collect_iterable(vm, v);
  JEQ_TRY(items);
  std::vector<std::string> names;
  for (size_t i = 0; i < items->size(); ++i) {
    // Items that are not strings are turned into text rather than refused here: the item 1 becomes
    // "1", which check_names then rejects, or replaces when rename is set.
    auto text = value_str(vm, (*items)[i]);
    if (!text.ok()) {
      // The collected items are owned by this function, so the failing path has to release them as
      // well.
      release_all(vm.heap(), *items);
      return err(text.take_error());
    }
    names.push_back(std::move(*text));
  }
  release_all(vm.heap(), *items);
  return names;
}

// A linear scan, which makes the duplicate checks quadratic in the number of fields.
bool seen_before(const std::vector<std::string>& seen, std::string_view name) {
  for (const std::string& s : seen) {
    if (s == name) return true;
  }
  return false;
}

// The name is appended in its repr form, so the message must end where the quoted name belongs:
// "Encountered duplicate field name: 'x'".
RunError name_error(std::string_view message, std::string_view name) {
  std::string text(message);
  write_str_repr(name, text);
  return exc_error(ExcType::ValueError, std::move(text));
}

Result<void, RunError> check_identifier(std::string_view name) {
  // Tested first, so that a word like "class" gets the keyword message and not the identifier one.
  if (parse::is_keyword(name)) return err(name_error("Type names and field names cannot be a keyword: ", name));
  if (!parse::is_identifier(name)) {
    return err(name_error("Type names and field names must be valid identifiers: ", name));
  }
  return {};
}

Result<void, RunError> check_names(const std::string& type_name, std::vector<std::string>& fields, bool rename) {
  if (rename) {
    std::vector<std::string> seen;
    for (size_t i = 0; i < fields.size(); ++i) {
      std::string given = fields[i];
      // With rename, the fields a, class, a, _b become a, _1, _2, _3. A given name with a leading
      // underscore is replaced as well, so a replacement cannot collide with a name that was kept.
      if (!parse::is_valid_name(given) || given.starts_with('_') || seen_before(seen, given)) {
        fields[i] = "_" + std::to_string(i);
      }
      // Records the name as given, not its replacement, so that a later repeat is still noticed.
      seen.push_back(std::move(given));
    }
  }
  // rename repairs fields only; a bad type name is an error either way.
  JEQ_TRY(check_identifier(type_name));
  // Every field passes this check before underscores and duplicates are looked at, so x, x, 1
  // reports the bad identifier and not the duplicate.
  for (const std::string& f : fields) {
    JEQ_TRY(check_identifier(f));
  }
  std::vector<std::string> seen;
  for (const std::string& f : fields) {
    // Skipped under rename because the replacements themselves start with an underscore.
    if (!rename && f.starts_with('_')) return err(name_error("Field names cannot start with an underscore: ", f));
    if (seen_before(seen, f)) return err(name_error("Encountered duplicate field name: ", f));
    seen.push_back(f);
  }
  return {};
}

// The interned id of a name, when the program or the static table has it.
std::optional<StringId> interned(const Interns& interns, std::string_view name) {
  // This is a lookup that creates no new id. None tells the caller to keep the field names as
  // texts.
  if (std::optional<StaticString> s = static_string_from_text(name)) return id_of(*s);
  return interns.find_str(name);
}

}  // namespace

Result<CallResult, RunError> collections_namedtuple(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<5> bound(kNamedtupleSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto type_arg = bound.take_required(0);
  JEQ_TRY(type_arg);
  auto type_name = text_of(vm, *type_arg);
  JEQ_TRY(type_name);
  bool rename = false;
  if (std::optional<Value> r = bound.take(2)) {
    // Owns the taken value while its truth is tested, so it is released on the error path too.
    OwnedValue held(heap, *r);
    auto t = vm.truth(*r);
    JEQ_TRY(t);
    rename = *t;
  }
  auto fields_arg = bound.take_required(1);
  JEQ_TRY(fields_arg);
  auto fields = field_names_of(vm, *fields_arg);
  JEQ_TRY(fields);
  JEQ_TRY(check_names(*type_name, *fields, rename));

  NamedTupleClass cls;
  cls.type_name = std::move(*type_name);
  // None means the same as leaving defaults out, but it has been taken out of bound by then and is
  // released in the last branch.
  if (std::optional<Value> d = bound.take(3); d && !d->is(ValueKind::None)) {
    auto defaults = collect_iterable(vm, *d);
    JEQ_TRY(defaults);
    cls.defaults = std::move(*defaults);
    if (cls.defaults.size() > fields->size()) {
      // The collected defaults sit in cls as bare values, so an early return has to release them
      // by hand.
      release_all(heap, cls.defaults);
      return err(exc_error(ExcType::TypeError, "Got more default values than field names"));
    }
  } else if (d) {
    heap.release(*d);
  }
  // Taken after the last check on the defaults, so none of the error returns above has a module
  // value to release.
  std::optional<Value> module = bound.take(4);
  cls.module_name = module && !module->is(ValueKind::None) ? *module : Value::intern_string(StaticString::DunderMain);
  // The module name and the defaults are the Values stored in this class, so they alone decide the
  // flag.
  cls.has_refs = cls.module_name.is(ValueKind::Ref);
  for (const Value& v : cls.defaults) cls.has_refs = cls.has_refs || v.is(ValueKind::Ref);
  for (const std::string& f : *fields) {
    const std::optional<StringId> id = interned(vm.interns(), f);
    if (!id) break;
    cls.field_names.push_back(*id);
  }
  // The names are kept in one form or the other, never mixed: ids when all were found, otherwise
  // texts for all. If x has an id and the next field has none, the id of x is dropped again.
  if (cls.field_names.size() < fields->size()) {
    cls.field_names.clear();
    cls.field_texts = std::move(*fields);
  }
  auto made = heap.new_object(std::move(cls));
  JEQ_TRY(made);
  return CallResult(call::Value{*made});
}

}  // namespace jeq::interp::modules
