// Walks over tuples, named tuples and sets while interpreted code may run
// between steps: the storage and length are read anew at every step, each
// item is held as the walk's own reference until the next step, and the
// time limit is checked every 64 steps.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

// The next item (borrowed from the walk), null at the end, or an error.
using WalkStep = Result<const Value*, RunError>;

class ContainerWalk {
 public:
  ContainerWalk(const ContainerWalk&) = delete;
  ContainerWalk& operator=(const ContainerWalk&) = delete;
  ~ContainerWalk() { release_current(); }
  uint64_t position() const { return position_; }

 protected:
  explicit ContainerWalk(Heap& heap) : heap_(heap) {}
  void release_current() {
    const Value v = current_;
    current_ = Value::undefined();
    heap_.release(v);
  }
  WalkStep take(const Value& item) {
    current_ = item;
    if (item.is(ValueKind::Ref)) heap_.inc_ref(item.as_ref());
    ++position_;
    return &current_;
  }

  Heap& heap_;
  Value current_;
  uint64_t position_ = 0;
};

class TupleWalk : public ContainerWalk {
 public:
  TupleWalk(Heap& heap, const Tuple& t) : ContainerWalk(heap), tuple_(t) {}
  WalkStep advance_checked();

 private:
  const Tuple& tuple_;
};

class NamedTupleWalk : public ContainerWalk {
 public:
  NamedTupleWalk(Heap& heap, const NamedTuple& t) : ContainerWalk(heap), tuple_(t) {}
  WalkStep advance_checked();

 private:
  const NamedTuple& tuple_;
};

class ListWalk : public ContainerWalk {
 public:
  ListWalk(Heap& heap, const List& l) : ContainerWalk(heap), list_(l) {}
  WalkStep advance_checked();

 private:
  const List& list_;
};

class SetWalk : public ContainerWalk {
 public:
  SetWalk(Heap& heap, const SetStorage& s) : ContainerWalk(heap), set_(s), expected_len_(s.len()) {}
  WalkStep advance_checked();

 private:
  const SetStorage& set_;
  uint64_t expected_len_;
};

}  // namespace jeq::interp
