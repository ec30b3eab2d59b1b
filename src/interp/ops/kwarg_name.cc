/*
 * Reads a keyword name out of a value and gives its text back; a value that is no str leaves the
 * default NotStr, which a caller must rule out before asking for the text.
 */
#include "interp/ops/kwarg_name.h"

#include "base/fatal.h"

namespace jeq::interp {

std::string_view KwargName::text(const Interns& interns) const {
  switch (kind) {
    case Kind::Interned: return interns.get_str(id);
    // The view points into this KwargName and must not outlive it.
    case Kind::Owned: return owned;
    case Kind::NotStr: break;
  }
  fatal("KwargName::text of a name that is no str");
}

KwargName arg_name_string_id(const Value& name, const Heap& heap) {
  KwargName out;
  if (name.is(ValueKind::InternString)) {
    out.kind = KwargName::Kind::Interned;
    out.id = name.as_string_id();
  } else if (name.is(ValueKind::Ref)) {
    if (const auto* s = heap.get(name.as_ref()).get<HeapStr>()) {
      out.kind = KwargName::Kind::Owned;
      out.owned = s->text;
    }
  }
  return out;
}

}  // namespace jeq::interp
