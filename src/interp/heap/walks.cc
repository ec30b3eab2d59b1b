#include "interp/heap/walks.h"

#include "interp/heap/names.h"

namespace jeq::interp {

WalkStep TupleWalk::advance_checked() {
  release_current();
  if (auto t = heap_.tracker().check_time_every_64(position_); !t.ok()) return err(t.error().into_run_error());
  if (position_ < tuple_.items.size()) return take(tuple_.items[position_]);
  return static_cast<const Value*>(nullptr);
}

WalkStep NamedTupleWalk::advance_checked() {
  release_current();
  if (auto t = heap_.tracker().check_time_every_64(position_); !t.ok()) return err(t.error().into_run_error());
  if (position_ < tuple_.items.size()) return take(tuple_.items[position_]);
  return static_cast<const Value*>(nullptr);
}

WalkStep ListWalk::advance_checked() {
  release_current();
  if (auto t = heap_.tracker().check_time_every_64(position_); !t.ok()) return err(t.error().into_run_error());
  if (position_ < list_.items.size()) return take(list_.items[position_]);
  return static_cast<const Value*>(nullptr);
}

WalkStep SetWalk::advance_checked() {
  release_current();
  if (auto t = heap_.tracker().check_time_every_64(position_); !t.ok()) return err(t.error().into_run_error());
  if (set_.len() != expected_len_) return err(exc_error(ExcType::RuntimeError, "Set changed size during iteration"));
  // Holes closed first: a removal and an add since the last step leave the
  // length as it was, and the walk goes on over the closed entries.
  const RunVec<SetEntry>& entries = set_.entries();
  if (position_ < entries.size()) return take(entries[position_].value);
  return static_cast<const Value*>(nullptr);
}

}  // namespace jeq::interp
