#include "interp/types/deque/deque.h"
#include "interp/types/files/files.h"
#include "interp/types/iterators/iterators.h"
#include "interp/types/itertools/itertools.h"
#include "interp/types/kind_rows.h"
#include "interp/types/partial/partial.h"
#include "interp/types/sequences/sequences.h"

namespace jeq::interp::types {
namespace {

KindRows build_rows() {
  KindRows rows;
  deque_rows(rows);
  itertools_rows(rows);
  iterator_rows(rows);
  sequence_rows(rows);
  file_rows(rows);
  partial_rows(rows);
  return rows;
}

}  // namespace

void install_kinds() {
  static const KindRows rows = build_rows();
  install_kind_ops(rows.ops.data());
  install_kind_table(rows.machine.data());
}

}  // namespace jeq::interp::types
