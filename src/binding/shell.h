// The one shape of every Runtime method's native call. Arguments are
// converted before it, with the GIL held. The shell then takes its own
// reference to the native runtime, releases the GIL, makes the single
// native call (containing anything it throws), runs automatic recovery
// when the outcome calls for it, drops the reference and takes the GIL
// back; the caller converts the result or raises the failure.
//
// The binding adds no lock of its own: any number of threads may be inside
// the shell for one runtime at once. Nothing between the release and the
// re-take touches a Python object.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "runtime/runtime.h"

namespace jeq::binding {

// Which exception a native failure becomes, and its message; decided
// without the GIL, raised with it.
struct PyFailure {
  enum class Target { ValueError, Runtime, Execution, State, Stale, Recovery, Internal };
  Target target = Target::Runtime;
  std::string message;
  // A stale commit's originals its take-back kept aside, each place a host
  // path: the exception's `kept_aside`.
  std::vector<commit::KeptNode> kept = {};
};

// Mode 0: a native failure by its kind; mode 1: a failed automatic
// recovery; mode 2: a contained failure (the error is not read).
PyFailure map_native_failure(int mode, const runtime::TransactionRuntimeError* failure);
// Sets the exception; returns nullptr for tail calls.
PyObject* native_error_to_python(const PyFailure& failure);

// Whether a failure leaves a transaction for recovery: a commit failure
// that requires recovery or met a recovery conflict.
bool calls_for_recovery(const runtime::TransactionRuntimeError& failure);

enum class Recovery { None, Automatic };

struct Unit {};

using Runtime = runtime::TransactionRuntime;

namespace detail {
// Re-takes the GIL; noexcept so that an unwind out of it (a thread being
// ended at interpreter shutdown) aborts the process here.
void restore_thread(PyThreadState* state) noexcept;
PyFailure recover_after(const Runtime& rt, int mode, const runtime::TransactionRuntimeError* first);
}  // namespace detail

// `call(const Runtime&)` returns Result<T, TransactionRuntimeError>. With
// Recovery::Automatic a recovery-kind failure or a contained one is
// followed by a recovery pass before the GIL is taken back.
template <class T, class F>
Result<T, PyFailure> call_native(const std::shared_ptr<Runtime>& runtime, Recovery recovery, F&& call) {
  std::shared_ptr<Runtime> held = runtime;  // lives until the native work is done
  PyThreadState* state = PyEval_SaveThread();
  auto attempt = [&]() -> Result<T, PyFailure> {
    try {
      Result<T, runtime::TransactionRuntimeError> result = call(*held);
      if (result.ok()) return std::move(result).value();
      if (recovery == Recovery::Automatic && calls_for_recovery(result.error()))
        return err(detail::recover_after(*held, 0, &result.error()));
      return err(map_native_failure(0, &result.error()));
    } catch (const abi::__forced_unwind&) {
      throw;  // a thread being cancelled must finish unwinding
    } catch (...) {
      // contained: its payload is dropped here
    }
    return err(recovery == Recovery::Automatic ? detail::recover_after(*held, 2, nullptr)
                                               : map_native_failure(2, nullptr));
  };
  Result<T, PyFailure> out = attempt();  // native values are released before the GIL returns
  held.reset();
  detail::restore_thread(state);
  return out;
}

}  // namespace jeq::binding
