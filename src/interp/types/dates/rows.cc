// The rows of the date and time kinds in the two kind tables: their
// operators, truth, repr and str texts, strftime specs, attributes and
// methods. A timezone has no methods and no attributes.
#include "interp/types/dates/dates.h"
#include "interp/types/dates/text.h"
#include "interp/types/repr/write.h"

namespace jeq::interp::types {
namespace {

// A duration is false when both parts are zero; a fraction alone is enough to make it true.
bool timedelta_truth(const Heap&, const HeapObject& o) {
  const TimeDelta& t = *o.get<TimeDelta>();
  return t.seconds != 0 || t.nanoseconds != 0;
}

// Builds the whole repr text first and then hands it to the sink through put, whose result becomes
// the outcome.
bool write_date_family(ReprRun& run, HeapId id, TextSink& out) {
  return put(run, out, date_family_repr(run.heap, run.heap.get(id)));
}

}  // namespace

// Fills both tables by groups of kinds that share a handler, then sets what is specific to one
// kind. A new kind must be added to each group whose operation it supports.
void date_rows(KindRows& rows) {
  for (HeapKind k : {HeapKind::Date, HeapKind::DateTime, HeapKind::TimeDelta, HeapKind::TimeZone, HeapKind::Time}) {
    rows.ops_of(k).eq = date_family_eq;
    KindMachine& m = rows.machine_of(k);
    m.write_repr = write_date_family;
    m.str_text = date_family_str;
  }
  // TimeZone is left out here, so this function gives it equality but no ordering handler and no
  // method calls.
  for (HeapKind k : {HeapKind::Date, HeapKind::DateTime, HeapKind::TimeDelta, HeapKind::Time}) {
    rows.ops_of(k).compare = date_family_order;
    rows.machine_of(k).call_attr = date_family_call_attr;
  }
  // Time is absent: no addition or subtraction handler is set for it here.
  for (HeapKind k : {HeapKind::Date, HeapKind::DateTime, HeapKind::TimeDelta}) {
    rows.ops_of(k).add = date_add;
    rows.ops_of(k).sub = date_sub;
  }
  // TimeDelta gets no strftime handler, and date_strftime would stop with a fatal error on one.
  for (HeapKind k : {HeapKind::Date, HeapKind::DateTime, HeapKind::Time}) rows.machine_of(k).strftime = date_strftime;

  KindOps& delta = rows.ops_of(HeapKind::TimeDelta);
  delta.mul = timedelta_mul;
  delta.truediv = timedelta_truediv;
  delta.floordiv = timedelta_floordiv;
  delta.neg = timedelta_neg;
  delta.pos = timedelta_pos;
  delta.abs = timedelta_abs;
  rows.machine_of(HeapKind::TimeDelta).truth = timedelta_truth;

  // Attribute lookup is set per kind, unlike the shared handlers above.
  rows.machine_of(HeapKind::Date).getattr = date_getattr;
  rows.machine_of(HeapKind::DateTime).getattr = datetime_getattr;
  rows.machine_of(HeapKind::TimeDelta).getattr = timedelta_getattr;
  rows.machine_of(HeapKind::Time).getattr = time_getattr;
  rows.machine_of(HeapKind::TimeZone).no_methods = true;
}

}  // namespace jeq::interp::types
