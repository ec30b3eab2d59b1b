/*
 * Exposes the native transaction runtime to Python as the Runtime class. The transaction methods
 * follow one path: check the arguments, copy what the native side needs into C++ values, go
 * through call_native, then build a Python result or raise the mapped failure. Opening is
 * separate: open_from_arguments turns arguments into a config, and open_runtime gives up the GIL
 * itself while the runtime opens. A hooked commit takes two steps, prepare_commit and then
 * resolve_commit or fail_hook with the preparation it returned. The methods of one object share
 * its native runtime through the shared_ptr in RuntimeHandle.
 */
#include "binding/runtime_object.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "base/result.h"
#include "binding/args.h"
#include "binding/classes.h"
#include "binding/enums.h"
#include "binding/functions.h"
#include "binding/py_ref.h"
#include "binding/receipt.h"
#include "binding/records.h"
#include "binding/requests.h"
#include "binding/shell.h"
#include "binding/values.h"
#include "runtime/hook_resolve.h"
#include "runtime/pending.h"

namespace jeq::binding {

namespace {

using runtime::TransactionRuntime;
using runtime::TransactionRuntimeError;
using store::TransactionState;

// Returns a reference into the Python object, without raising the shared_ptr's count, so self must
// stay alive while it is used.
const std::shared_ptr<TransactionRuntime>& rt_of(PyObject* self) { return unbox<RuntimeHandle>(self).native; }

// Keyword methods take three arguments while PyCFunction has two. The step through void (*)()
// keeps compilers from warning about the mismatch, and METH_KEYWORDS in the method table makes
// CPython call with all three. An entry made with this helper must therefore carry that flag.
template <class F>
PyCFunction kw_method(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Raises the failure of a shell call; returns nullptr.
template <class T>
PyObject* raise(Result<T, PyFailure>& r) {
  return native_error_to_python(r.error());
}

constexpr const char* kWorkerName = "jeq-tesk-worker";

// The worker executable when none is given: the environment's, else the
// scripts directory's if it holds one, else the bare name.
std::string default_worker() {
  // A variable that is set but empty gives the bare name at once; only an unset one goes on to the
  // scripts directory.
  if (const char* env = std::getenv("JEQ_TESK_WORKER")) return *env ? env : kWorkerName;
  // The steps are chained through null checks: when the import fails, get_path is not called and
  // the failure is handled in one place below.
  PyRef sysconfig(PyImport_ImportModule("sysconfig"));
  PyRef scripts(sysconfig ? PyObject_CallMethod(sysconfig.get(), "get_path", "s", "scripts") : nullptr);
  std::string dir;
  if (!scripts || scripts.get() == Py_None || !arg_path(scripts.get(), "scripts", dir)) {
    PyErr_Clear();  // a failed lookup leaves the bare name
    return kWorkerName;
  }
  std::string candidate = dir + "/" + kWorkerName;
  // Only a regular file is accepted. stat follows symbolic links, so a link to one passes, while a
  // directory of that name or a failed stat leads to the bare name.
  struct stat st {};
  if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  return kWorkerName;
}

}  // namespace

// Checks every argument before anything is opened, so a bad call raises without having started a
// runtime. When with_worker is false the config gets no worker at all.
PyObject* open_from_arguments(PyObject* args, PyObject* kwargs, bool with_worker) {
  static const char* kwlist[] = {"workspace",  "data_directory",       "policy", "worker_path", "hook_id",
                                 "hook_scope", "review_content_bytes", nullptr};
  // Where None means omitted, the variable starts as Py_None and both cases take one path. policy
  // and review_content_bytes start as null instead, because their defaults are real values; an
  // explicit None for them goes to arg_str or arg_u64 like any other object.
  PyObject *workspace = nullptr, *data_directory = Py_None, *policy = nullptr, *worker_path = Py_None,
           *hook_id = Py_None, *hook_scope = Py_None, *review_bytes = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOOOOO:open", const_cast<char**>(kwlist), &workspace,
                                   &data_directory, &policy, &worker_path, &hook_id, &hook_scope, &review_bytes))
    return nullptr;
  std::string ws;
  std::optional<std::string> data_dir, worker, hook_name;
  std::string profile_name = "balanced";
  uint64_t review = 0;
  // Marks a hook_scope that was not given, which keeps it apart from a member whose value is 0.
  int scope = -1;
  if (!arg_path(workspace, "workspace", ws)) return nullptr;
  // emplace creates the string that arg_path fills, so data_dir holds a value only when a path was
  // passed. worker_path below works the same way.
  if (data_directory != Py_None && !arg_path(data_directory, "data_directory", data_dir.emplace())) return nullptr;
  if (policy && !arg_str(policy, "policy", profile_name)) return nullptr;
  if (worker_path != Py_None && !arg_path(worker_path, "worker_path", worker.emplace())) return nullptr;
  if (!arg_opt_str(hook_id, "hook_id", hook_name)) return nullptr;
  if (hook_scope != Py_None) {
    scope = enum_value(EnumClass::HookScope, hook_scope);
    if (scope < 0) {
      raise_type_error(hook_scope, "hook_scope", "HookScope");
      return nullptr;
    }
  }
  if (review_bytes && !arg_u64(review_bytes, "review_content_bytes", review)) return nullptr;

  policy::PolicyProfile profile;
  // Names are compared exactly, including case, so "Balanced" ends in the ValueError. Omitting
  // policy leaves the "balanced" set above.
  if (profile_name == "balanced") {
    profile = policy::PolicyProfile::Balanced;
  } else if (profile_name == "strict") {
    profile = policy::PolicyProfile::Strict;
  } else if (profile_name == "paranoid") {
    profile = policy::PolicyProfile::Paranoid;
  } else {
    // The name comes from the caller and may hold any character. Escaping keeps the message on one
    // line, and turns a NUL into visible text that would otherwise end the C string early.
    const std::string msg =
        "unknown policy profile " + quoted_profile(profile_name) + "; expected balanced, strict, or paranoid";
    PyErr_SetString(PyExc_ValueError, msg.c_str());
    return nullptr;
  }
  std::optional<runtime::HookSettings> hook;
  // Either hook_id or hook_scope alone configures a hook. With only a scope, hook_id keeps the
  // default of HookSettings; with only an id, scope is still -1 and becomes ReviewRequired. With
  // neither, a nonzero review_content_bytes is refused, while 0 passes because it equals leaving
  // it out.
  if (hook_name || scope >= 0) {
    hook.emplace();
    if (hook_name) hook->hook_id = *hook_name;
    hook->scope = scope == 1 ? runtime::HookScope::AllRequests : runtime::HookScope::ReviewRequired;
    hook->review_content_bytes = review;
  } else if (review != 0) {
    PyErr_SetString(PyExc_ValueError, "review_content_bytes requires a configured commit hook");
    return nullptr;
  }
  // Without a worker, a given worker_path is dropped, though its type was still checked above.
  // default_worker calls into Python, so it has to run here, before open_runtime releases the GIL.
  if (!with_worker) {
    worker.reset();
  } else if (!worker) {
    worker = default_worker();
  }
  return open_runtime(runtime::assemble_runtime_config(std::move(ws), std::move(data_dir), profile, std::move(worker),
                                                       std::move(hook)));
}

namespace {

PyObject* runtime_open(PyObject*, PyObject* args, PyObject* kwargs) { return open_from_arguments(args, kwargs, true); }

PyObject* runtime_repr(PyObject* self) {
  const std::string text = std::string("Runtime(engine='") + kEngineKind +
                           "', startup_recovered=" + std::to_string(rt_of(self)->startup_recovered()) + ")";
  return py_str(text);
}

// The common end of run and preview. Callers pass their own C++ copy of the request, not a
// reference into a Python object, because the native run proceeds with the GIL released.
PyObject* run_request(PyObject* self, const Request& request) {
  // The native request borrows the copied texts, which outlive the call.
  const runtime::RunRequest native = request.to_native();
  auto r = call_native<store::TransactionReceipt>(rt_of(self), Recovery::Automatic,
                                                  [&](const TransactionRuntime& rt) { return rt.run(native); });
  if (!r.ok()) return raise(r);
  return receipt_to_python(std::move(*r));
}

PyObject* runtime_run(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"request", nullptr};
  PyObject* request = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:run", const_cast<char**>(kwlist), &request)) return nullptr;
  if (!is_instance(request, ClassId::RunRequest)) {
    raise_type_error(request, "request", "RunRequest");
    return nullptr;
  }
  // Taken while the GIL is held; from here on the run does not read the Python request.
  Request copy = request_of(request);
  return run_request(self, copy);
}

// Accepts either a finished RunRequest or source code with optional keywords. The keywords are
// checked and stored first, then the type of the first argument decides whether they may be used.
PyObject* runtime_preview(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"request", "intent", "detail", "budget", nullptr};
  PyObject *request = nullptr, *intent = Py_None, *detail = Py_None, *budget = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOO:preview", const_cast<char**>(kwlist), &request, &intent,
                                   &detail, &budget))
    return nullptr;
  Request r;
  if (!arg_opt_str(intent, "intent", r.intent)) return nullptr;
  if (detail != Py_None) {
    const int v = enum_value(EnumClass::ReceiptDetail, detail);
    if (v < 0) {
      raise_type_error(detail, "detail", "ReceiptDetail");
      return nullptr;
    }
    r.detail = static_cast<runtime::ReceiptDetail>(v);
  }
  if (budget != Py_None) {
    if (!is_instance(budget, ClassId::ExecutionBudget)) {
      raise_type_error(budget, "budget", "ExecutionBudget");
      return nullptr;
    }
    r.budget = budget_of(budget);
  }
  if (is_instance(request, ClassId::RunRequest)) {
    // The assignment below replaces all of r, so keyword values would be lost without notice; they
    // are refused instead. An explicit None counts as not given.
    if (intent != Py_None || detail != Py_None || budget != Py_None) {
      PyErr_SetString(PyExc_TypeError, "intent, detail, and budget are only valid when preview() receives source code");
      return nullptr;
    }
    r = request_of(request);
  } else {
    Py_ssize_t size = 0;
    // A str that has no UTF-8 form, such as one with a lone surrogate, also yields null here. Its
    // encoding error is cleared, so the caller sees the same TypeError as for an object of the
    // wrong type.
    const char* text = PyUnicode_Check(request) ? PyUnicode_AsUTF8AndSize(request, &size) : nullptr;
    if (!text) {
      PyErr_Clear();
      PyErr_SetString(PyExc_TypeError, "preview() requires a RunRequest or source-code str");
      return nullptr;
    }
    // The buffer belongs to the str, so the text is copied. Passing the size keeps NUL characters
    // that lie inside the source.
    r.code.assign(text, static_cast<size_t>(size));
  }
  // Set after both branches, so a RunRequest with another mode is still run as a preview. Only the
  // copy changes; the caller's object keeps its mode.
  r.mode = runtime::RunMode::Preview;
  return run_request(self, r);
}

PyObject* runtime_approve(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"transaction", "principal", "issued_at_unix_ms", "expires_at_unix_ms", nullptr};
  PyObject *transaction = nullptr, *principal = nullptr, *issued = nullptr, *expires = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO:approve", const_cast<char**>(kwlist), &transaction, &principal,
                                   &issued, &expires))
    return nullptr;
  std::string id_text, who;
  uint64_t issued_at = 0, expires_at = 0;
  if (!arg_str(transaction, "transaction", id_text) || !arg_str(principal, "principal", who) ||
      !arg_u64(issued, "issued_at_unix_ms", issued_at) || !arg_u64(expires, "expires_at_unix_ms", expires_at))
    return nullptr;
  store::TransactionId id{};
  // The result is a message on failure and empty on success, so a true value is the error path. A
  // malformed id raises ValueError, before the native runtime is called.
  if (auto failure = parse_hex_digest(id_text, id)) {
    PyErr_SetString(PyExc_ValueError, failure->c_str());
    return nullptr;
  }
  // The native call receives this digest in place of the principal's text.
  const vfs::Digest principal_digest = vfs::domain_digest("principal-v1", who);
  auto r = call_native<store::TransactionRecord>(rt_of(self), Recovery::None, [&](const TransactionRuntime& rt) {
    return rt.approve(id, principal_digest, issued_at, expires_at);
  });
  if (!r.ok()) return raise(r);
  // Only the state of the returned record is given to Python.
  return py_state(r->state);
}

// The current time comes from the caller; this method reads no clock. The receipt is built with
// the GIL held again, after the native commit has finished.
PyObject* runtime_commit(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"transaction", "now_unix_ms", nullptr};
  PyObject *transaction = nullptr, *now = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:commit", const_cast<char**>(kwlist), &transaction, &now))
    return nullptr;
  std::string id_text;
  uint64_t now_ms = 0;
  if (!arg_str(transaction, "transaction", id_text) || !arg_u64(now, "now_unix_ms", now_ms)) return nullptr;
  store::TransactionId id{};
  if (auto failure = parse_hex_digest(id_text, id)) {
    PyErr_SetString(PyExc_ValueError, failure->c_str());
    return nullptr;
  }
  auto r = call_native<store::TransactionReceipt>(rt_of(self), Recovery::Automatic,
                                                  [&](const TransactionRuntime& rt) { return rt.commit(id, now_ms); });
  if (!r.ok()) return raise(r);
  return receipt_to_python(std::move(*r));
}

// The one-transaction methods: (self, transaction).
bool transaction_arg(PyObject* args, PyObject* kwargs, const char* name, store::TransactionId& id) {
  static const char* kwlist[] = {"transaction", nullptr};
  PyObject* transaction = nullptr;
  // CPython puts the text after the colon into its argument errors, so each method passes its own
  // name. For discard_preview the format is "O:discard_preview".
  const std::string format = std::string("O:") + name;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), const_cast<char**>(kwlist), &transaction))
    return false;
  return arg_transaction(transaction, "transaction", id);
}

// Finds a transaction in the store first and among the previews second, because a preview may
// exist without a stored record. It runs inside call_native, so it must not touch Python objects.
Result<TransactionState, TransactionRuntimeError> state_of(const TransactionRuntime& rt,
                                                           const store::TransactionId& id) {
  auto record = rt.store().get(id);
  if (record.ok()) return record->state;
  // Only an Unknown error about this very id allows the second lookup. Another store failure is
  // returned as it is, so that a preview cannot hide it.
  if (record.error().kind != store::StoreError::Kind::Unknown || record.error().id != id)
    return err(record.take_error());
  auto entry = rt.previews().get(id);
  JEQ_TRY(entry);
  // Neither place knows the id, so the store's first error is reported. If the preview lookup
  // itself failed, JEQ_TRY has already returned that error.
  if (!*entry) return err(record.take_error());
  // The state is worked out from the preview's artifact, which can fail in its own right.
  auto state = runtime::preview_entry_state((*entry)->artifact);
  JEQ_TRY(state);
  return state->state;
}

PyObject* runtime_transaction_state(PyObject* self, PyObject* args, PyObject* kwargs) {
  store::TransactionId id{};
  if (!transaction_arg(args, kwargs, "transaction_state", id)) return nullptr;
  auto r = call_native<TransactionState>(rt_of(self), Recovery::None,
                                         [&](const TransactionRuntime& rt) { return state_of(rt, id); });
  if (!r.ok()) return raise(r);
  return py_state(*r);
}

PyObject* runtime_discard_preview(PyObject* self, PyObject* args, PyObject* kwargs) {
  store::TransactionId id{};
  if (!transaction_arg(args, kwargs, "discard_preview", id)) return nullptr;
  auto r = call_native<bool>(rt_of(self), Recovery::None,
                             [&](const TransactionRuntime& rt) -> Result<bool, TransactionRuntimeError> {
                               // An id with no preview is not an error: the optional is empty and
                               // Python gets False. True means that a preview was removed.
                               auto removed = rt.discard_preview(id);
                               JEQ_TRY(removed);
                               return removed->has_value();
                             });
  if (!r.ok()) return raise(r);
  return py_bool(*r);
}

PyObject* runtime_recover(PyObject* self, PyObject*) {
  auto r = call_native<runtime::RecoveryReport>(rt_of(self), Recovery::Automatic,
                                                [](const TransactionRuntime& rt) { return rt.recover(); });
  if (!r.ok()) return raise(r);
  return recovery_report_to_python(*r);
}

// The preparation is moved into a Python object. resolve_commit and fail_hook later copy it out
// again, so neither uses it up.
PyObject* runtime_prepare_commit(PyObject* self, PyObject* args, PyObject* kwargs) {
  store::TransactionId id{};
  if (!transaction_arg(args, kwargs, "prepare_commit", id)) return nullptr;
  auto r = call_native<runtime::CommitPreparation>(rt_of(self), Recovery::Automatic,
                                                   [&](const TransactionRuntime& rt) { return rt.prepare_commit(id); });
  if (!r.ok()) return raise(r);
  return commit_preparation_to_python(std::move(*r));
}

bool preparation_arg(PyObject* obj) {
  if (is_instance(obj, ClassId::CommitPreparation)) return true;
  // raise_type_error sets the exception and its result serves as the false return, so callers only
  // have to return nullptr.
  return raise_type_error(obj, "preparation", "CommitPreparation");
}

// Applies the hook's decision to a preparation and returns the receipt together with a record of
// that decision, if there is one.
PyObject* runtime_resolve_commit(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"preparation", "decision", "now_unix_ms", nullptr};
  PyObject *preparation = nullptr, *decision = nullptr, *now = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:resolve_commit", const_cast<char**>(kwlist), &preparation,
                                   &decision, &now))
    return nullptr;
  if (!preparation_arg(preparation)) return nullptr;
  if (!is_instance(decision, ClassId::HookDecision)) {
    raise_type_error(decision, "decision", "HookDecision");
    return nullptr;
  }
  uint64_t now_ms = 0;
  if (!arg_u64(now, "now_unix_ms", now_ms)) return nullptr;
  // A private copy, so the native call works on its own value while other Python threads may run.
  const runtime::CommitPreparation prepared = copy_preparation(preparation);
  // Refers into the decision object, which the call's arguments keep alive. It is read again after
  // the native call to fill the record.
  const HookDecisionData& d = hook_decision_of(decision);
  // The cast carries the number over unchanged, so Verdict and runtime::HookVerdict must number
  // their members alike.
  const runtime::HookDecisionInput input{static_cast<runtime::HookVerdict>(d.verdict), d.text};
  auto r = call_native<runtime::HookResolution>(rt_of(self), Recovery::Automatic, [&](const TransactionRuntime& rt) {
    return runtime::resolve_commit(rt, prepared, input, now_ms);
  });
  if (!r.ok()) return raise(r);
  CommitResolutionData resolution;
  // A record is made only when the resolution carries an event id; otherwise hook stays empty. For
  // FollowPolicy the reason is left empty even if the decision has text.
  if (r->event_id)
    resolution.hook = HookDecisionRecordData{*r->event_id, r->hook_id, d.verdict,
                                             d.verdict == Verdict::FollowPolicy ? std::string() : d.text};
  // PyRef takes over the new reference. A null means that building the receipt failed with an
  // exception set, and it must be caught before the resolution is packed.
  resolution.receipt = PyRef(receipt_to_python(std::move(r->receipt)));
  if (!resolution.receipt) return nullptr;
  return commit_resolution_to_python(std::move(resolution));
}

// Takes the transaction and its state from the preparation, not from the store, and passes both to
// the native call.
PyObject* runtime_fail_hook(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"preparation", nullptr};
  PyObject* preparation = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:fail_hook", const_cast<char**>(kwlist), &preparation))
    return nullptr;
  if (!preparation_arg(preparation)) return nullptr;
  const runtime::CommitPreparation prepared = copy_preparation(preparation);
  store::TransactionId id{};
  TransactionState state;
  // The preparation is a variant whose two forms both carry an id and a state. NotRequested holds
  // them directly; the other form is reached through a pointer. One of the branches always sets
  // state before it is read.
  if (const auto* none = std::get_if<runtime::NotRequested>(&prepared)) {
    id = none->transaction;
    state = none->state;
  } else {
    id = std::get<1>(prepared)->transaction;
    state = std::get<1>(prepared)->state;
  }
  // In any other state no native call is made, and the caller gets the same None as after a
  // successful one.
  if (state != TransactionState::AutoApproved) Py_RETURN_NONE;
  auto r = call_native<Unit>(rt_of(self), Recovery::None,
                             [&](const TransactionRuntime& rt) -> Result<Unit, TransactionRuntimeError> {
                               JEQ_TRY(runtime::fail_hook(rt, id, state));
                               return Unit{};
                             });
  if (!r.ok()) return raise(r);
  Py_RETURN_NONE;
}

// CPython reads the part of each text before the "--" line as the call signature. open is static,
// so it has no $self and can be called without an instance. The type refers to this table for its
// whole life, and the null entry ends it.
PyMethodDef g_runtime_methods[] = {
    {"open", kw_method(runtime_open), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "open(workspace, *, data_directory=None, policy=\"balanced\", worker_path=None, hook_id=None, "
     "hook_scope=None, review_content_bytes=0)\n--\n\n"
     "Open a capability-rooted workspace and recover interrupted commits."},
    {"run", kw_method(runtime_run), METH_VARARGS | METH_KEYWORDS,
     "run($self, request)\n--\n\nExecute one complete native transaction while the Python GIL is released."},
    {"preview", kw_method(runtime_preview), METH_VARARGS | METH_KEYWORDS,
     "preview($self, request, *, intent=None, detail=None, budget=None)\n--\n\n"
     "Execute policy-bound virtual state from a request or source code."},
    {"discard_preview", kw_method(runtime_discard_preview), METH_VARARGS | METH_KEYWORDS,
     "discard_preview($self, transaction)\n--\n\nForget a process-local auto-approved preview without mutating "
     "the host."},
    {"approve", kw_method(runtime_approve), METH_VARARGS | METH_KEYWORDS,
     "approve($self, transaction, principal, issued_at_unix_ms, expires_at_unix_ms)\n--\n\n"
     "Bind an independent principal's expiring approval to an exact transaction."},
    {"commit", kw_method(runtime_commit), METH_VARARGS | METH_KEYWORDS,
     "commit($self, transaction, now_unix_ms)\n--\n\nConsume a single-use reservation and commit a previewed "
     "transaction."},
    {"prepare_commit", kw_method(runtime_prepare_commit), METH_VARARGS | METH_KEYWORDS,
     "prepare_commit($self, transaction)\n--\n\nFreeze an exact hook event without executing caller code under "
     "native locks."},
    {"resolve_commit", kw_method(runtime_resolve_commit), METH_VARARGS | METH_KEYWORDS,
     "resolve_commit($self, preparation, decision, now_unix_ms)\n--\n\nRevalidate and apply a typed decision to "
     "one opaque preparation."},
    {"fail_hook", kw_method(runtime_fail_hook), METH_VARARGS | METH_KEYWORDS,
     "fail_hook($self, preparation)\n--\n\nApply fail-closed state after a Python handler exception or "
     "cancellation."},
    {"transaction_state", kw_method(runtime_transaction_state), METH_VARARGS | METH_KEYWORDS,
     "transaction_state($self, transaction)\n--\n\nReturn one durable transaction state without loading result "
     "data into Python."},
    {"recover", runtime_recover, METH_NOARGS,
     "recover($self)\n--\n\nRecover durable interrupted commits while the GIL is released."},
    {nullptr, nullptr, 0, nullptr},
};

// The report of the runtime's latest recovery pass. Its mutex is held by no
// one who waits for the GIL, so it is taken with the GIL held.
PyObject* runtime_last_recovery(PyObject* self, void*) {
  // The local shared_ptr keeps this report alive while the Python object is built, even if a newer
  // pass replaces it meanwhile. Null becomes None.
  std::shared_ptr<const runtime::RecoveryReport> report = rt_of(self)->last_recovery();
  if (!report) Py_RETURN_NONE;
  return recovery_report_to_python(*report);
}

PyGetSetDef g_runtime_getset[] = {
    {"last_recovery", runtime_last_recovery, nullptr,
     const_cast<char*>("The RecoveryReport of the latest recovery pass this runtime ran: its open's, a recover() "
                       "call's, or one a commit ran."),
     nullptr},
    {},
};

// There is no Py_tp_new slot here: instances are boxed by open_runtime once the native open has
// succeeded, so the methods can use the handle without a null check.
PyType_Slot g_runtime_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("Python owner of one native runtime. Independent instances share no execution lock.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<RuntimeHandle>)},
    {Py_tp_repr, reinterpret_cast<void*>(runtime_repr)},
    {Py_tp_methods, g_runtime_methods},
    {Py_tp_getset, g_runtime_getset},
    {0, nullptr},
};
PyType_Spec g_runtime_spec = {"builtins.Runtime", sizeof(Boxed<RuntimeHandle>), 0, kSealedClassFlags, g_runtime_slots};

}  // namespace

std::string quoted_profile(std::string_view text) {
  std::string out = "\"";
  // unsigned char matters: where char is signed, bytes from 0x80 up would be negative and fall
  // under the c < 0x20 test.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

PyObject* open_runtime(runtime::RuntimeConfig config) {
  // Open runs startup recovery itself: no automatic recovery follows it,
  // but a fault inside it is contained like any other.
  PyThreadState* state = PyEval_SaveThread();
  // The outcome is kept in these two variables because no Python object may be touched until the
  // thread state is restored. After a return from the try block, one of them is set.
  std::shared_ptr<TransactionRuntime> opened;
  std::optional<PyFailure> failure;
  try {
    auto result = TransactionRuntime::open(std::move(config));
    if (result.ok()) {
      opened = std::move(*result);
    } else {
      failure = map_native_failure(0, &result.error());
    }
  } catch (const abi::__forced_unwind&) {
    // A forced unwind, as thread cancellation causes, has to be passed on: the C++ runtime ends
    // the process if a handler swallows it. This clause must therefore stand before catch (...).
    throw;
  } catch (...) {
    failure = map_native_failure(2, nullptr);
  }
  // Must come before both returns below, since raising the failure and boxing the handle each need
  // the GIL.
  detail::restore_thread(state);
  if (failure) return native_error_to_python(*failure);
  // The handle takes over the shared_ptr, so the Python object becomes an owner of the opened
  // runtime.
  return box_new(ClassId::Runtime, RuntimeHandle{std::move(opened)});
}

PyType_Spec* runtime_spec() { return &g_runtime_spec; }

}  // namespace jeq::binding
