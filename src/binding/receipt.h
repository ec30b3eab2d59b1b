// Receipt: the Python projection of one native receipt. The native receipt
// is kept whole (its result moved out and converted once); every other
// attribute is built from it on access.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "binding/py_ref.h"
#include "store/artifact/receipt.h"
#include "vfs/observation.h"

namespace jeq::binding {

struct ReceiptData {
  store::TransactionReceipt native;  // its result has been taken out
  PyRef result;
};

// Consumes `receipt` either way; a new Receipt or nullptr with the result
// conversion's exception set.
PyObject* receipt_to_python(store::TransactionReceipt receipt);

// The NodeSummary of one observation; nullptr only when Python is out of memory.
PyObject* node_summary_from_observation(const vfs::NodeObservation& observation);
inline PyObject* opt_node_summary(const std::optional<vfs::NodeObservation>& observation) {
  if (!observation) Py_RETURN_NONE;
  return node_summary_from_observation(*observation);
}

}  // namespace jeq::binding
