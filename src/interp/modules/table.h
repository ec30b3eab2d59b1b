// The attribute tables of the sixteen built-in modules. A table is built
// once per process, on the first import of its module, and only read
// afterwards; the module objects an import makes are filled from it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "interp/value/kinds.h"
#include "interp/value/value.h"

namespace jeq::interp::modules {

// One attribute: its interned name and its value, an immediate stored as it
// is or a heap value that every import makes anew.
struct ModuleAttr {
  enum class Kind : uint8_t { Immediate, VersionInfo, UnidataVersion };
  StringId name = 0;
  Value value;
  Kind kind = Kind::Immediate;
};

class ModuleTable {
 public:
  explicit ModuleTable(StaticString name) : name_(id_of(name)) {}

  ModuleTable& value(std::string_view name, Value v);
  ModuleTable& function(ModuleFunctionKind k);
  // Every function of a module, in function-byte order.
  ModuleTable& functions(ModuleKind m);
  ModuleTable& type(std::string_view name, TypeCode t);
  ModuleTable& exception(std::string_view name, ExcType e);
  // A marker named by its own attribute name.
  ModuleTable& marker(std::string_view name);
  ModuleTable& heap_value(std::string_view name, ModuleAttr::Kind kind);

  StringId name() const { return name_; }
  const std::vector<ModuleAttr>& attrs() const { return attrs_; }

 private:
  StringId name_;
  std::vector<ModuleAttr> attrs_;
};

// The interned id of a built-in name: a one-character id or a static name;
// any other text is fatal (the tables name only built-in names).
StringId builtin_name_id(std::string_view text);

// The table of a module id (0-15); a larger id is fatal.
const ModuleTable& module_table(uint8_t id);

// The tables, one per module, in module-id order.
ModuleTable sys_table();
ModuleTable typing_table();
ModuleTable asyncio_table();
ModuleTable pathlib_table();
ModuleTable os_table();
ModuleTable math_table();
ModuleTable json_table();
ModuleTable re_table();
ModuleTable datetime_table();
ModuleTable unicodedata_table();
ModuleTable itertools_table();
ModuleTable dataclasses_table();
ModuleTable collections_table();
ModuleTable functools_table();
ModuleTable base64_table();
ModuleTable binascii_table();

}  // namespace jeq::interp::modules
