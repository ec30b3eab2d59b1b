/*
 * Gathers the behaviour of the heap kinds into one set of tables and hands them to the machine.
 * Each row function writes its entries into a shared KindRows, and install_kinds then passes
 * pointers into it to the install hooks, along with the spec formatter. The renderer, exchange and
 * task parts are installed by calls of their own.
 */
#include "interp/types/counter/counter.h"
#include "interp/types/dates/dates.h"
#include "interp/types/dates/exchange.h"
#include "interp/types/deque/deque.h"
#include "interp/types/exchange/exchange.h"
#include "interp/types/files/files.h"
#include "interp/types/format/format.h"
#include "interp/types/iterators/iterators.h"
#include "interp/types/itertools/itertools.h"
#include "interp/types/kind_rows.h"
#include "interp/types/partial/partial.h"
#include "interp/types/repr/repr.h"
#include "interp/types/sequences/sequences.h"
#include "interp/types/tasks/tasks.h"
#include "interp/vm/format.h"

namespace jeq::interp::types {
namespace {

KindRows build_rows() {
  KindRows rows;
  deque_rows(rows);
  itertools_rows(rows);
  date_rows(rows);
  date_exchange_rows(rows);
  list_repr_rows(rows);
  tuple_repr_rows(rows);
  range_repr_rows(rows);
  slice_repr_rows(rows);
  dict_repr_rows(rows);
  set_repr_rows(rows);
  instance_repr_rows(rows);
  dataclass_repr_rows(rows);
  path_repr_rows(rows);
  file_repr_rows(rows);
  re_repr_rows(rows);
  partial_repr_rows(rows);
  str_repr_rows(rows);
  bytes_repr_rows(rows);
  machine_kind_repr_rows(rows);
  counter_rows(rows);
  iterator_rows(rows);
  sequence_rows(rows);
  file_rows(rows);
  partial_rows(rows);
  dict_rows(rows);
  re_rows(rows);
  int_rows(rows);
  list_method_rows(rows);
  list_store_rows(rows);
  dict_method_rows(rows);
  set_method_rows(rows);
  deque_method_rows(rows);
  str_method_rows(rows);
  callable_rows(rows);
  return rows;
}

}  // namespace

void install_kinds() {
  // Static because the hooks receive bare pointers into these tables, which must not dangle after
  // the return. The rows are built on the first call only; a later call installs the same tables
  // again.
  static const KindRows rows = build_rows();
  install_kind_ops(rows.ops.data());
  install_kind_table(rows.machine.data());
  install_spec_formatter(format_field_with_spec);
  install_renderer();
  install_exchange();
  install_dict_flavours(rows.dict_flavours.data());
  install_tasks();
}

}  // namespace jeq::interp::types
