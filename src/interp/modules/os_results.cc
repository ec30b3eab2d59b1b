/*
 * Reduces the host's answer to a directory listing to bare names, checking each item as it goes
 * and stopping at the first one of a wrong kind with the same RuntimeError a non-list answer gets.
 */
#include "interp/modules/os_results.h"

#include <string>

namespace jeq::interp {

namespace {

RunError listdir_error(std::string_view type_name) {
  ExceptionRaise r;
  r.exc = SimpleException{ExcType::RuntimeError,
                          "invalid return type: os.listdir requires the host to return a list of paths, got " +
                              std::string(type_name),
                          {}};
  return RunError::exc(std::move(r));
}

}  // namespace

Result<TeskObject, RunError> listdir_names(TeskObject answer) {
  if (answer.kind() != TeskKind::List) return err(listdir_error(answer.type_name()));
  std::vector<TeskObject> names;
  names.reserve(answer.items().size());
  for (const TeskObject& item : answer.items()) {
    if (item.kind() != TeskKind::String && item.kind() != TeskKind::Path) return err(listdir_error(item.type_name()));
    const std::string& text = item.text();
    const size_t slash = text.rfind('/');
    // Without a slash the whole text is kept: "/a/b.txt" gives "b.txt", "b.txt" stays as it is,
    // and "a/" gives an empty string.
    names.push_back(TeskObject::string(slash == std::string::npos ? text : text.substr(slash + 1)));
  }
  return TeskObject::list(std::move(names));
}

}  // namespace jeq::interp
