// What one OS call or tool call produced, and how that is sorted into what
// happens next: a value or an exception for the program, or the end of the
// run. Protected-path denials are counted and kept in the run's list here.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/bridge/run_record.h"
#include "engine/bridge/tesk_error.h"
#include "engine/bridge/usage.h"
#include "interp/value/run_error.h"
#include "interp/value/tesk_object.h"
#include "interp/vm/run.h"
#include "policy/protected_paths.h"
#include "vfs/vfs_error.h"

namespace jeq::engine {

class OsCallOutcome {
 public:
  struct Vfs {  // an internal failure without a Python counterpart; boxed, being rare and large
    std::unique_ptr<vfs::VfsError> error;
  };
  struct Raise {  // a Python exception, without traceback
    interp::TeskException exception;
  };
  struct Denied {
    DeniedAccess access;
  };
  struct Limit {
    LimitExceeded limit;
  };
  struct Value {
    interp::TeskObject value;
  };
  using Variant = std::variant<Vfs, Raise, Denied, Limit, Value>;

  OsCallOutcome() = default;
  // A failed step whose failure is itself an outcome, handed on by JEQ_TRY.
  OsCallOutcome(Err<OsCallOutcome> e) : OsCallOutcome(std::move(e.error)) {}  // NOLINT(google-explicit-constructor)
  static OsCallOutcome vfs(vfs::VfsError e) {
    return OsCallOutcome(std::in_place_type<Vfs>, std::make_unique<vfs::VfsError>(std::move(e)));
  }
  static OsCallOutcome raise(interp::TeskException e) { return OsCallOutcome(std::in_place_type<Raise>, std::move(e)); }
  // An exception of `type` with `message` and no data.
  static OsCallOutcome raise(interp::ExcType type, std::string message);
  static OsCallOutcome denied(DeniedAccess d) { return OsCallOutcome(std::in_place_type<Denied>, std::move(d)); }
  static OsCallOutcome limit(LimitExceeded l) { return OsCallOutcome(std::in_place_type<Limit>, l); }
  static OsCallOutcome value(interp::TeskObject v) { return OsCallOutcome(std::in_place_type<Value>, std::move(v)); }

  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&v_);
  }
  bool is_value() const { return as<Value>() != nullptr; }
  Variant& variant() { return v_; }
  const Variant& variant() const { return v_; }

 private:
  template <class T, class A>
  OsCallOutcome(std::in_place_type_t<T> t, A&& a) : v_(t, T{std::forward<A>(a)}) {}
  Variant v_;
};

// The interpreter-facing result of a finished call.
class FinishedCall {
 public:
  struct Value {
    interp::TeskObject value;
  };
  struct Raise {
    interp::TeskException exception;
  };
  struct Fail {
    TeskError error;
  };
  using Variant = std::variant<Value, Raise, Fail>;

  explicit FinishedCall(Variant v) : v_(std::move(v)) {}
  template <class T>
  const T* as() const {
    return std::get_if<T>(&v_);
  }
  Variant& variant() { return v_; }
  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// Sorts an outcome: a value or an exception goes to the program; a denial
// is counted, appended to `denials` and raised as PermissionError naming the
// workspace-relative path; a limit or an internal VFS failure ends the run.
FinishedCall finish_os_call(OsCallOutcome outcome, ExecutionUsage& usage, std::vector<DeniedAccess>& denials);

// The machine's answer to a finished call (a Raise leaves without frames),
// or the failure that ends the run.
Result<interp::ExternalResult, TeskError> into_external_result(FinishedCall call);

}  // namespace jeq::engine
