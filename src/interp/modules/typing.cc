// typing: TYPE_CHECKING and the special forms, each a marker of its own name.
#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable typing_table() {
  ModuleTable t(StaticString::Typing);
  t.value("TYPE_CHECKING", Value::boolean(false));
  for (const char* name :
       {"Any",     "Optional", "Union",    "List",      "Dict",     "Tuple",     "Set",      "FrozenSet", "Callable",
        "Type",    "Sequence", "Mapping",  "Iterable",  "Iterator", "Generator", "ClassVar", "Final",     "Literal",
        "TypeVar", "Generic",  "Protocol", "Annotated", "Self",     "Never",     "NoReturn"}) {
    t.marker(name);
  }
  return t;
}

}  // namespace jeq::interp::modules
