// The algorithms shared by the str and bytes methods (text/search.h,
// split.h, strip.h, replace.h, case.h, layout.h, join_items.h) run over a
// byte view: a str's valid UTF-8 text or a bytes' data. What differs
// between the two types comes from a Kind, a struct of static members each
// type defines once (StrText in str/str_parts.h, BytesText in
// bytes/bytes_parts.h):
//
//   unit_len(text, pos)      the byte length of the unit that starts at
//                            pos: a character of a str, one byte of bytes
//   unit_before(text, end)   the start of the unit that ends at end
//   unit_count(text)         the number of units (positions count units)
//   space_len(text, pos)     the byte length of the white-space unit at
//                            pos, 0 when it is no white space
//   make(heap, std::string)  the new value of a result
//   make_piece(heap, view)   the same for a copy of a range of the
//                            receiver (a split's piece, a strip's rest)
//   deadline(heap)           how searches, splits and replace meet the
//                            run's deadline
//   kSizeCheck               the check a padded result's size passes
//   name(m)                  the method's name in messages ("str.find")
//   arg(vm, value)           the text of an argument, borrowed from the
//                            value, or the type's TypeError
//   kSplitSignature, kRsplitSignature, kSplitlinesSignature,
//   kReplaceSignature        the signatures the methods bind against
//   split_args(vm, sep, maxsplit), keepends(vm, value),
//   fill(vm, m, value), join_item(vm, index, item)
//                            the arguments of split, splitlines, the
//                            padding methods and join, read as the type
//                            reads them
//
// The members are inline where a loop calls them and the algorithms are
// templates, so a loop over the units makes no indirect call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/heap/resource.h"
#include "interp/value/run_error.h"

namespace jeq::interp::text {

// The run's deadline as the text algorithms meet it: never checked, or the
// tracker's. A checked search runs in windows of at least 64 KiB with a
// check before each one, and the loops of replace check before every 64th
// unit or replacement. Without a time limit there is nothing to check, and
// a search runs over the whole text at once (no clock is read; the same
// occurrence is found).
class TextDeadline {
 public:
  static TextDeadline unchecked() { return TextDeadline(nullptr); }
  // The tracker outlives the deadline.
  static TextDeadline of(const ResourceTracker& tracker) {
    return TextDeadline(tracker.time_limit ? &tracker : nullptr);
  }

  bool checked() const { return tracker_ != nullptr; }
  const ResourceTracker* tracker() const { return tracker_; }
  // The uncatchable TimeoutError once the time limit is passed.
  Result<void, RunError> check() const {
    if (tracker_ == nullptr) return {};
    if (auto t = tracker_->check_time(); !t.ok()) return err(t.error().into_run_error());
    return {};
  }
  // The check of a loop before its item `i` when i is 63, 127, ...
  Result<void, RunError> check_every_64(uint64_t i) const {
    if (tracker_ == nullptr || (i & 63) != 63) return {};
    return check();
  }

 private:
  explicit TextDeadline(const ResourceTracker* tracker) : tracker_(tracker) {}
  const ResourceTracker* tracker_;
};

// The arguments of split and rsplit once read: the separator (none: white
// space) and maxsplit (negative: no bound).
struct SplitArgs {
  std::optional<std::string> sep;
  int64_t maxsplit = -1;
};

// How the size of a padded result (center, ljust, rjust, zfill) is checked
// before it is built.
enum class SizeCheck : uint8_t {
  // As a builder's first charge: against the memory maximum at any size,
  // and against what the run holds.
  Charge,
  // As an allocation estimate: against the memory maximum only above
  // 100000 bytes, and against what the run holds.
  Estimate,
};

}  // namespace jeq::interp::text
