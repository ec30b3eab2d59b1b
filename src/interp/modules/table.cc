/*
 * Fills attribute tables through chained setters and hands them out by module id. The setters end
 * in value or heap_value, which resolve the name to an id and append one entry, so entries keep
 * the order of the calls. A name that is not built in, an unknown marker name or an id out of
 * range ends in fatal. module_table builds the whole set at its first call and returns references
 * into that static array.
 */
#include "interp/modules/table.h"

#include <array>

#include "base/fatal.h"
#include "interp/value/static_string.h"

namespace jeq::interp::modules {

StringId builtin_name_id(std::string_view text) {
  // A one-character ASCII name has its character code as its id, so "x" gives 120. The cast keeps
  // a byte of 128 or more from turning negative and passing the test.
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 128) return static_cast<unsigned char>(text[0]);
  if (auto s = static_string_from_text(text)) return id_of(*s);
  fatal("module attribute name is not a built-in name");
}

ModuleTable& ModuleTable::value(std::string_view name, Value v) {
  attrs_.push_back(ModuleAttr{builtin_name_id(name), v, ModuleAttr::Kind::Immediate});
  return *this;
}

ModuleTable& ModuleTable::function(ModuleFunctionKind k) {
  return value(module_function_name(k), Value::module_function(k));
}

ModuleTable& ModuleTable::functions(ModuleKind m) {
  for (uint32_t f = 0; f < module_function_count(m); ++f) function(ModuleFunctionKind::of(m, static_cast<uint8_t>(f)));
  return *this;
}

ModuleTable& ModuleTable::type(std::string_view name, TypeCode t) {
  return value(name, Value::builtin(BuiltinKind::of_type(Type(t))));
}

ModuleTable& ModuleTable::exception(std::string_view name, ExcType e) {
  return value(name, Value::builtin(BuiltinKind::of_exception(e)));
}

ModuleTable& ModuleTable::marker(std::string_view name) {
  auto s = static_string_from_text(name);
  if (!s) fatal("marker name is not a static name");
  return value(name, Value::marker(Marker{*s}));
}

ModuleTable& ModuleTable::heap_value(std::string_view name, ModuleAttr::Kind kind) {
  // The none value is only a filler, since the kind tells the reader to make the real value.
  attrs_.push_back(ModuleAttr{builtin_name_id(name), Value::none(), kind});
  return *this;
}

const ModuleTable& module_table(uint8_t id) {
  using Maker = ModuleTable (*)();
  // The position in this array is the module id, so reordering entries would hand out the wrong
  // table.
  static constexpr std::array<Maker, 16> kMakers = {sys_table,         typing_table,    asyncio_table,
                                                    pathlib_table,     os_table,        math_table,
                                                    json_table,        re_table,        datetime_table,
                                                    unicodedata_table, itertools_table, dataclasses_table,
                                                    collections_table, functools_table, base64_table,
                                                    binascii_table};
  if (id >= kMakers.size()) fatal("unknown module id");
  // Built on first use; a function-local static is initialised once even
  // when runs on several threads import at the same time.
  static const std::array<ModuleTable, 16> kTables = [] {
    // All sixteen makers run here, whichever id was asked for first.
    return std::array<ModuleTable, 16>{kMakers[0](),  kMakers[1](),  kMakers[2](),  kMakers[3](),
                                       kMakers[4](),  kMakers[5](),  kMakers[6](),  kMakers[7](),
                                       kMakers[8](),  kMakers[9](),  kMakers[10](), kMakers[11](),
                                       kMakers[12](), kMakers[13](), kMakers[14](), kMakers[15]()};
  }();
  return kTables[id];
}

}  // namespace jeq::interp::modules
