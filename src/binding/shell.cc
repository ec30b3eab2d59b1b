#include "binding/shell.h"

#include <cstdlib>

#include "binding/errors.h"

namespace jeq::binding {

namespace {

using Target = PyFailure::Target;

constexpr const char* kContainedText = "native JEQ panicked; the unwind was contained at the Python boundary";

Target target_of_kind(uint8_t kind) {
  switch (kind) {
    case 3:
    case 9: return Target::Execution;
    case 5:
    case 6:
    case 13:
    case 14:
    case 15: return Target::State;
    case 10: return Target::ValueError;
    case 12: return Target::Recovery;
    default: return Target::Runtime;
  }
}

PyFailure map_commit_failure(const commit::CommitError& e) {
  using Kind = commit::CommitError::Kind;
  switch (e.kind()) {
    case Kind::Stale:
      return {Target::Stale, "transaction dependencies are stale (" +
                                 std::to_string(e.get<commit::Stale>()->conflicts.size()) + " conflict(s))"};
    case Kind::RecoveryRequired:
    case Kind::RecoveryConflict: return {Target::Recovery, e.text()};
    case Kind::Store: return {Target::State, e.text()};
    default: return {Target::Runtime, e.text()};
  }
}

}  // namespace

bool calls_for_recovery(const runtime::TransactionRuntimeError& failure) {
  const commit::CommitError* e = failure.commit_error();
  return e && (e->kind() == commit::CommitError::Kind::RecoveryRequired ||
               e->kind() == commit::CommitError::Kind::RecoveryConflict);
}

PyFailure map_native_failure(int mode, const runtime::TransactionRuntimeError* failure) {
  if (mode == 2 || !failure) return {Target::Internal, kContainedText};
  if (mode == 1)
    return {Target::Recovery, "automatic recovery after a failed native call also failed: " + failure->text()};
  if (const commit::CommitError* e = failure->commit_error()) return map_commit_failure(*e);
  return {target_of_kind(failure->kind()), failure->text()};
}

PyObject* native_error_to_python(const PyFailure& failure) {
  PyObject* type = nullptr;
  switch (failure.target) {
    case Target::ValueError: type = PyExc_ValueError; break;
    case Target::Runtime: type = exception_class(ExceptionClass::Runtime); break;
    case Target::Execution: type = exception_class(ExceptionClass::Execution); break;
    case Target::State: type = exception_class(ExceptionClass::State); break;
    case Target::Stale: type = exception_class(ExceptionClass::Stale); break;
    case Target::Recovery: type = exception_class(ExceptionClass::Recovery); break;
    case Target::Internal: type = exception_class(ExceptionClass::Internal); break;
  }
  if (!type) return nullptr;
  PyObject* text =
      PyUnicode_DecodeUTF8(failure.message.data(), static_cast<Py_ssize_t>(failure.message.size()), "replace");
  if (!text) return nullptr;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  return nullptr;
}

namespace detail {

void restore_thread(PyThreadState* state) noexcept { PyEval_RestoreThread(state); }

PyFailure recover_after(const Runtime& rt, int mode, const runtime::TransactionRuntimeError* first) {
  try {
    auto recovered = rt.recover();
    if (!recovered.ok()) return map_native_failure(1, &recovered.error());
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return map_native_failure(2, nullptr);
  }
  return map_native_failure(mode, first);
}

}  // namespace detail

}  // namespace jeq::binding
