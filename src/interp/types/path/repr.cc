// The repr and str of a path.
#include <string>

#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

// The path goes in as it is: a quote inside it is not escaped.
bool write_path(ReprRun& run, HeapId id, TextSink& out) {
  return put(run, out, "PosixPath('") && put(run, out, run.heap.get(id).get<Path>()->text) && put(run, out, "')");
}

std::string path_str(const Heap&, const HeapObject& o) { return o.get<Path>()->text; }

}  // namespace

void path_repr_rows(KindRows& rows) {
  KindMachine& m = rows.machine_of(HeapKind::Path);
  m.write_repr = write_path;
  m.str_text = path_str;
}

}  // namespace jeq::interp::types
