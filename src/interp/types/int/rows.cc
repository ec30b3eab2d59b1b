// What the machine asks of an int too large for a value (its heap kind)
// that its own switches do not answer inline: its truth.
#include "interp/types/kind_rows.h"

namespace jeq::interp::types {
namespace {

bool long_int_truth(const Heap&, const HeapObject& o) { return o.get<LongInt>()->value.sign() != BigIntSign::Zero; }

}  // namespace

void int_rows(KindRows& rows) { rows.machine_of(HeapKind::LongInt).truth = long_int_truth; }

}  // namespace jeq::interp::types
