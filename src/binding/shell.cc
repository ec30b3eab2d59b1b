/*
 * Turns native failures into Python exceptions in two stages. The mapping functions choose an
 * exception class and a message as plain C++ data, so they can run while the GIL is released;
 * `native_error_to_python` later reads that data with the GIL held and raises. `recover_after`
 * sits between the two: it runs a recovery pass and then decides which failure the caller hears
 * about, the first one or the recovery's own. The type tables are checked at compile time, so a
 * new failure type must be given a class before the code builds.
 */
#include "binding/shell.h"

#include <cstdlib>
#include <string>
#include <type_traits>
#include <variant>

#include "binding/errors.h"
#include "binding/py_ref.h"
#include "binding/values.h"

namespace jeq::binding {

namespace {

using Target = PyFailure::Target;

constexpr const char* kContainedText = "native JEQ panicked; the unwind was contained at the Python boundary";

// A fold over `||`: true if T is exactly one of Ts, and false for an empty list.
template <class T, class... Ts>
constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

// Depends on the template argument, so the `static_assert` that uses it fires when that branch is
// instantiated for a type, not when the template is merely parsed.
template <class>
constexpr bool kUnmapped = false;

// The exception each runtime failure becomes, chosen by the failure's type
// so that the order of the alternatives decides nothing; a type not listed
// here does not compile. Commit failures are mapped apart, by their own
// alternative.
template <class T>
constexpr Target target_of() {
  namespace re = runtime::runtime_error;
  if constexpr (is_one_of<T, engine::TeskError, re::Conversion>) {
    return Target::Execution;
  } else if constexpr (is_one_of<T, store::StoreError, re::ApprovalWindow, re::NoDurableArtifact, re::ArtifactExists,
                                 re::PreviewCapacity>) {
    return Target::State;
  } else if constexpr (is_one_of<T, re::DataDirectoryOverlap>) {
    return Target::ValueError;
  } else if constexpr (is_one_of<T, re::AmbiguousStartup>) {
    return Target::Recovery;
  } else if constexpr (is_one_of<T, re::Io, store::BlobStoreError, commit::CommitError, vfs::VfsError,
                                 commit::PlanError, store::ArtifactError, re::ArtifactTransactionMismatch,
                                 re::LockPoisoned, re::HookMustDecide, re::HookHandlerFailed, re::PreparedStateChanged,
                                 re::HookConfigChanged, re::HookEventMismatch, re::HookNotRequested,
                                 re::HookStateRefused, re::FeedbackTooLong, re::ApprovalWindowInvalid,
                                 re::IncompleteEvidence, re::DataDirectoryServesAnother>) {
    return Target::Runtime;
  } else {
    static_assert(kUnmapped<T>, "every runtime failure maps to an exception class");
  }
}

// The same for the commit engine's failures inside a runtime failure.
template <class T>
constexpr Target commit_target_of() {
  if constexpr (is_one_of<T, commit::Stale>) {
    return Target::Stale;
  } else if constexpr (is_one_of<T, commit::RecoveryRequired, commit::RecoveryConflict>) {
    // These are the two types `calls_for_recovery` tests for. Keep the two in step, so that a
    // failure which starts a recovery pass also raises the recovery class.
    return Target::Recovery;
  } else if constexpr (is_one_of<T, store::StoreError>) {
    return Target::State;
  } else if constexpr (is_one_of<T, commit::PlanError, commit::ReservationMismatch, commit::BaseSnapshotMismatch,
                                 commit::TooManyDependencies, commit::PlanTooLarge, commit::TransactionWorkspaceExists,
                                 commit::BlobStoreOverlap, host::HostError, store::BlobStoreError, commit::IoAt,
                                 commit::JournalError, commit::PlanDecodeError, commit::IoStep,
                                 commit::VerificationFailed, commit::InjectedFault, commit::InvalidRecoveryState,
                                 commit::RefusedByHost>) {
    return Target::Runtime;
  } else {
    static_assert(kUnmapped<T>, "every commit failure maps to an exception class");
  }
}

PyFailure map_commit_failure(const commit::CommitError& e) {
  // The visit instantiates the table for every alternative of the variant, which is what makes an
  // unlisted type a build error.
  const Target target =
      std::visit([](const auto& v) { return commit_target_of<std::decay_t<decltype(v)>>(); }, e.value());
  if (const auto* stale = e.get<commit::Stale>()) {
    // Nothing changed but what the text names: each original that could not
    // go back, and where it now is.
    std::string text =
        "transaction dependencies are stale (" + std::to_string(stale->conflicts.size()) + " conflict(s))";
    // With two conflicts and one kept node the text reads "transaction dependencies are stale (2
    // conflict(s)); PATH of transaction HEX kept aside at PLACE". The same nodes also travel as
    // data in `kept`, so Python code need not parse the message.
    for (const commit::KeptNode& k : stale->kept) {
      text += "; " + k.path.text() + " of transaction " + vfs::digest_hex(k.transaction) + " kept aside at " + k.place;
    }
    return {target, std::move(text), stale->kept};
  }
  return {target, e.text()};
}

}  // namespace

bool calls_for_recovery(const runtime::TransactionRuntimeError& failure) {
  const commit::CommitError* e = failure.commit_error();
  return e && (e->get<commit::RecoveryRequired>() != nullptr || e->get<commit::RecoveryConflict>() != nullptr);
}

PyFailure map_native_failure(int mode, const runtime::TransactionRuntimeError* failure) {
  // Must come first: the lines below dereference `failure`, which is null for a contained
  // exception.
  if (mode == 2 || !failure) return {Target::Internal, kContainedText};
  // The class is Recovery whatever kind of failure the recovery pass met; that kind survives in
  // the text alone.
  if (mode == 1)
    return {Target::Recovery, "automatic recovery after a failed native call also failed: " + failure->text()};
  // Commit failures leave here for their own table, which tells stale, recovery and state failures
  // apart. The general table would make them all Runtime.
  if (const commit::CommitError* e = failure->commit_error()) return map_commit_failure(*e);
  const Target target =
      std::visit([](const auto& v) { return target_of<std::decay_t<decltype(v)>>(); }, failure->value());
  return {target, failure->text()};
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
  // Invalid UTF-8 in a native message becomes replacement characters, so a bad byte cannot turn
  // the intended exception into a decoding error.
  PyRef text(PyUnicode_DecodeUTF8(failure.message.data(), static_cast<Py_ssize_t>(failure.message.size()), "replace"));
  if (!text) return nullptr;
  // For these classes the text is enough: Python builds the instance from type and text. A stale
  // error needs its instance now, because an attribute is set on it before it is raised.
  if (failure.target != Target::Stale) {
    PyErr_SetObject(type, text.get());
    return nullptr;
  }
  // Every stale error carries its list, empty where nothing was kept.
  PyRef error(PyObject_CallOneArg(type, text.get()));
  if (!error) return nullptr;
  PyRef kept(PyList_New(static_cast<Py_ssize_t>(failure.kept.size())));
  if (!kept) return nullptr;
  for (size_t i = 0; i < failure.kept.size(); ++i) {
    const commit::KeptNode& k = failure.kept[i];
    // "N" hands the three new references to the tuple. If a helper returned null, the build fails
    // too and the exception already set is kept.
    PyObject* item = Py_BuildValue("(NNN)", py_hex(k.transaction), py_str(k.path.text()), py_str(k.place));
    if (!item) return nullptr;
    // The list takes over the reference to `item`. Slots not yet filled are null, which the list
    // tolerates if a later round returns early.
    PyList_SET_ITEM(kept.get(), static_cast<Py_ssize_t>(i), item);
  }
  if (PyObject_SetAttrString(error.get(), "kept_aside", kept.get()) != 0) return nullptr;
  PyErr_SetObject(type, error.get());
  return nullptr;
}

namespace detail {

void restore_thread(PyThreadState* state) noexcept { PyEval_RestoreThread(state); }

// Runs with the GIL released. A successful recovery does not turn the call into a success: the
// caller still gets `first`, mapped by `mode`. With mode 2 `first` is null and the result is
// Internal. If recovery itself fails, its failure replaces the first one.
PyFailure recover_after(const Runtime& rt, int mode, const runtime::TransactionRuntimeError* first) {
  try {
    auto recovered = rt.recover();
    if (!recovered.ok()) return map_native_failure(1, &recovered.error());
  } catch (const abi::__forced_unwind&) {
    // Has to stand before the catch-all, which would otherwise swallow a thread cancellation.
    throw;
  } catch (...) {
    return map_native_failure(2, nullptr);
  }
  return map_native_failure(mode, first);
}

}  // namespace detail

}  // namespace jeq::binding
