// The repr of an open file.
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

// The type and mode follow from the stored mode kind and bytes flag, never
// from the mode string the program passed.
bool write_open_file(ReprRun& run, HeapId id, TextSink& out) {
  const OpenFile& f = *run.heap.get(id).get<OpenFile>();
  static constexpr std::string_view kTextModes[] = {"r", "r+", "w", "w+", "a", "a+"};
  static constexpr std::string_view kBytesModes[] = {"rb", "rb+", "wb", "wb+", "ab", "ab+"};
  if (f.mode_kind >= 6) fatal("an open file's mode kind is one of six");
  std::string_view type = "_io.TextIOWrapper";
  if (f.binary) {
    const bool update = f.mode_kind % 2 == 1;
    type = update ? "_io.BufferedRandom" : f.mode_kind == 0 ? "_io.BufferedReader" : "_io.BufferedWriter";
  }
  const std::string_view mode = f.binary ? kBytesModes[f.mode_kind] : kTextModes[f.mode_kind];
  return put(run, out, "<") && put(run, out, type) && put(run, out, " name=") && put_literal(run, out, f.path) &&
         put(run, out, " mode=") && put_literal(run, out, mode) && put(run, out, ">");
}

}  // namespace

void file_repr_rows(KindRows& rows) { rows.machine_of(HeapKind::OpenFile).write_repr = write_open_file; }

}  // namespace jeq::interp::types
