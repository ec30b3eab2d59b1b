// The test extension: drives the binding where a real workspace cannot (a
// chosen native failure, a throwing or a sleeping native call, a value from
// its wire encoding) and opens runtimes that run programs in this process.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

#include "base/fatal.h"
#include "binding/classes.h"
#include "binding/enums.h"
#include "binding/errors.h"
#include "binding/py_ref.h"
#include "binding/runtime_object.h"
#include "binding/shell.h"
#include "binding/tesk_to_python.h"
#include "engine/proto/value_codec.h"
#include "runtime/commit_seam.h"
#include "runtime/runtime.h"

namespace jeq::binding {
namespace {

namespace re = runtime::runtime_error;
using runtime::TransactionRuntimeError;

// Python's method table holds two-argument function pointers, while the keyword methods take three
// arguments. Casting by way of a plain void function type avoids the compiler's warning about
// incompatible function types. Python calls the function correctly only if its table row carries
// METH_KEYWORDS.
template <class F>
PyCFunction kw(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// Returns a pointer to the shared pointer held inside the Python object, without taking a share in
// it. It is good only while that object lives, which the caller's arguments ensure for the length
// of a call. On null a TypeError is already set, so callers just return null.
const std::shared_ptr<runtime::TransactionRuntime>* runtime_arg(PyObject* obj) {
  if (!is_instance(obj, ClassId::Runtime)) {
    PyErr_SetString(PyExc_TypeError, "a Runtime is required");
    return nullptr;
  }
  return &unbox<RuntimeHandle>(obj).native;
}

// Hands the arguments on unparsed; the false selects a runtime that has no worker.
PyObject* open_in_process(PyObject*, PyObject* args, PyObject* kwargs) {
  return open_from_arguments(args, kwargs, false);
}

PyObject* convert(PyObject*, PyObject* arg) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  // The bytes are borrowed from the argument and need no freeing. An argument that is not bytes
  // leaves a TypeError set.
  if (PyBytes_AsStringAndSize(arg, &data, &size) < 0) return nullptr;
  // Resetting before the decode keeps what earlier calls used up from counting against this one.
  engine::reset_decode_budget();
  auto decoded = engine::decode_value(ByteView(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size)));
  // There are two ways to have no value, a failed decode and a successful one that holds nothing.
  // Both must be ruled out before the double dereference below.
  if (!decoded.ok() || !*decoded) {
    PyErr_SetString(PyExc_ValueError, "not an encoded value");
    return nullptr;
  }
  return tesk_result_to_python(**decoded);
}

// nested_lists(depth, leaf): the int `leaf` inside `depth` lists, built
// natively: the wire decoder bounds nesting well below the converter's guard.
PyObject* nested_lists(PyObject*, PyObject* args) {
  int depth = 0;
  long long leaf = 0;
  if (!PyArg_ParseTuple(args, "iL", &depth, &leaf)) return nullptr;
  interp::TeskObject value = interp::TeskObject::integer(leaf);
  // Builds from the inside out, each round wrapping the value so far in a one-element list: depth
  // 2 with leaf 7 goes 7, [7], [[7]]. A depth of zero or less skips the loop and converts the bare
  // int.
  for (int i = 0; i < depth; ++i) {
    std::vector<interp::TeskObject> items;
    // The move avoids copying the whole nest in each round; value is assigned again on the next
    // line before it is read.
    items.push_back(std::move(value));
    value = interp::TeskObject::list(std::move(items));
  }
  return tesk_result_to_python(value);
}

// int_list(n): the list [0, 1, ..., n - 1] as a native exchange value in a
// capsule, so that convert_held() times the conversion alone.
constexpr const char* kHeldValue = "jeq.testhooks.value";

PyObject* int_list(PyObject*, PyObject* arg) {
  const long long n = PyLong_AsLongLong(arg);
  // -1 is both the error mark and a valid number, so only a pending exception tells a failed
  // conversion from a real -1.
  if (n == -1 && PyErr_Occurred()) return nullptr;
  std::vector<interp::TeskObject> items;
  // A negative n would turn into a huge size_t and make reserve throw, so it is clamped to 0; the
  // loop then adds nothing and the result is an empty list.
  items.reserve(static_cast<size_t>(n > 0 ? n : 0));
  for (long long i = 0; i < n; ++i) items.push_back(interp::TeskObject::integer(i));
  auto* held = new interp::TeskObject(interp::TeskObject::list(std::move(items)));
  // The capsule takes over the heap value and deletes it when its last reference goes. It stores
  // the name by pointer, so the name must outlive it, as this string literal does.
  return PyCapsule_New(held, kHeldValue, [](PyObject* capsule) {
    delete static_cast<interp::TeskObject*>(PyCapsule_GetPointer(capsule, kHeldValue));
  });
}

PyObject* convert_held(PyObject*, PyObject* capsule) {
  // The name check refuses a capsule of another kind, and the call sets the exception itself. The
  // pointer is only borrowed: the capsule stays the owner, so one value can be converted many
  // times.
  auto* held = static_cast<interp::TeskObject*>(PyCapsule_GetPointer(capsule, kHeldValue));
  if (!held) return nullptr;
  return tesk_result_to_python(*held);
}

// date_time(year, month, day, offset=None, name=None): a datetime value
// built natively, any combination of zone fields allowed (the wire decoder
// refuses some of them before the converter sees them).
PyObject* date_time(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"year", "month", "day", "offset", "name", nullptr};
  // The three numbers are required by the format, so these defaults never reach a value.
  int year = 1, month = 1, day = 1;
  PyObject* offset = Py_None;
  const char* name = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "iii|Oz", const_cast<char**>(kwlist), &year, &month, &day, &offset,
                                   &name))
    return nullptr;
  interp::TeskDateTime d;
  d.year = year;
  // There is no range check here, so a month of 13 goes to the converter as it is.
  d.month = static_cast<uint8_t>(month);
  d.day = static_cast<uint8_t>(day);
  // Taking the offset as an object keeps an absent offset apart from an offset of 0, which is
  // stored as a real zone offset.
  if (offset != Py_None) {
    const long v = PyLong_AsLong(offset);
    if (v == -1 && PyErr_Occurred()) return nullptr;
    d.offset_seconds = static_cast<int32_t>(v);
  }
  // Set independently of the offset, so a name without an offset can be built too.
  if (name) d.timezone_name = std::string(name);
  return tesk_result_to_python(interp::TeskObject::date_time(std::move(d)));
}

// One failure of each kind the shell maps; kind 2 by its variant name.
std::optional<TransactionRuntimeError> sample_failure(int kind, const char* variant) {
  // One default id serves every sample that needs a transaction.
  const store::TransactionId id{};
  // A std::string must not be built from a null pointer, so a missing variant is replaced first.
  const std::string v = variant ? variant : "";
  switch (kind) {
    case 2:
      if (v == "stale")
        return TransactionRuntimeError(
            commit::CommitError(commit::Stale{{commit::ContentConflict{vfs::VPath::parse("a").value(), {}, {}}}}));
      if (v == "stale_kept") {
        // Two originals its take-back kept aside, at host paths.
        commit::Stale stale{{commit::ContentConflict{vfs::VPath::parse("a").value(), {}, {}}}};
        // Covers one path at the top level and one inside a directory.
        for (const char* path : {"a", "d/b"}) {
          stale.kept.push_back(
              commit::KeptNode{id, vfs::VPath::parse(path).value(),
                               std::string("/ws/.jeq-runtime/kept/") + vfs::digest_hex(id) + "/" + path});
        }
        return TransactionRuntimeError(commit::CommitError(std::move(stale)));
      }
      if (v == "recovery_required")
        return TransactionRuntimeError(commit::CommitError(commit::RecoveryRequired{id, "r"}));
      if (v == "recovery_conflict")
        return TransactionRuntimeError(commit::CommitError(commit::RecoveryConflict{id, "c", std::nullopt}));
      if (v == "store") return TransactionRuntimeError(commit::CommitError(store::StoreError::unknown(id)));
      if (v == "refused_by_host")
        return TransactionRuntimeError(
            commit::CommitError(commit::RefusedByHost{id, host::HostError::io("move old node to quarantine", "f",
                                                                              host::IoError::from_errno(EPERM))}));
      // Reached for kind 2 with no variant and also with an unknown one, so a misspelt variant
      // gives this failure and not a ValueError.
      return TransactionRuntimeError(commit::CommitError(commit::BaseSnapshotMismatch{}));
    case 3: return TransactionRuntimeError(engine::TeskError::worker(engine::WorkerFailureKind::Crashed, "w"));
    case 5: return TransactionRuntimeError(store::StoreError::unknown(id));
    case 6: return TransactionRuntimeError(re::ApprovalWindow{5, 5});
    case 9: return TransactionRuntimeError(re::Conversion(engine::ResultTooDeep{200, 201}));
    case 10: return TransactionRuntimeError(re::DataDirectoryOverlap{"d", "w"});
    case 11: return TransactionRuntimeError(re::ArtifactTransactionMismatch{id, id});
    case 12: return TransactionRuntimeError(re::AmbiguousStartup{std::make_shared<runtime::RecoveryReport>()});
    case 13: return TransactionRuntimeError(re::NoDurableArtifact{id});
    case 14: return TransactionRuntimeError(re::ArtifactExists{id});
    case 15: return TransactionRuntimeError(re::PreviewCapacity{1, 1, 2, 2});
    case 16: return TransactionRuntimeError(re::LockPoisoned{});
    case 17: return TransactionRuntimeError(re::HookMustDecide{{}, {}, id, nullptr});
    case 18: return TransactionRuntimeError(re::HookHandlerFailed{"h"});
    case 19:
      return TransactionRuntimeError(
          re::PreparedStateChanged{id, store::TransactionState::AutoApproved, store::TransactionState::Committed});
    case 20: return TransactionRuntimeError(re::HookConfigChanged{id});
    case 21: return TransactionRuntimeError(re::HookEventMismatch{id});
    case 22: return TransactionRuntimeError(re::HookNotRequested{id});
    case 23: return TransactionRuntimeError(re::HookStateRefused{id, store::TransactionState::Stale});
    case 24: return TransactionRuntimeError(re::FeedbackTooLong{2, 1});
    case 25: return TransactionRuntimeError(re::ApprovalWindowInvalid{id});
    case 26: return TransactionRuntimeError(re::IncompleteEvidence{id});
    case 27:
      return TransactionRuntimeError(
          re::DataDirectoryServesAnother{"d", "w", "v", re::DataDirectoryServesAnother::Mismatch::AnotherIdentity, {}});
    // Numbers without a case, such as 1, 4, 7 and 8, have no sample; fail_with turns the empty
    // result into a ValueError.
    default: return std::nullopt;
  }
}

// fail_with(runtime, kind, variant=None): the shell raising a native
// failure of that kind, with automatic recovery as the methods run it.
PyObject* fail_with(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"runtime", "kind", "variant", nullptr};
  PyObject* rt = nullptr;
  int kind = 0;
  const char* variant = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Oi|z", const_cast<char**>(kwlist), &rt, &kind, &variant))
    return nullptr;
  auto handle = runtime_arg(rt);
  if (!handle) return nullptr;
  auto failure = sample_failure(kind, variant);
  // Must come before the native call, because the lambda dereferences the optional unchecked.
  if (!failure) {
    PyErr_SetString(PyExc_ValueError, "no sample failure of that kind");
    return nullptr;
  }
  auto r = call_native<Unit>(*handle, Recovery::Automatic,
                             [&](const runtime::TransactionRuntime&) -> Result<Unit, TransactionRuntimeError> {
                               // The sample is moved out through the reference capture, so it can
                               // be handed over only once.
                               return err(std::move(*failure));
                             });
  if (!r.ok()) return native_error_to_python(r.error());
  Py_RETURN_NONE;
}

// throw_inside(runtime): a broken invariant inside the native call.
PyObject* throw_inside(PyObject*, PyObject* rt) {
  auto handle = runtime_arg(rt);
  if (!handle) return nullptr;
  auto r = call_native<Unit>(*handle, Recovery::Automatic,
                             [](const runtime::TransactionRuntime&) -> Result<Unit, TransactionRuntimeError> {
                               // The lambda has no return statement because fatal does not come
                               // back; control leaves by the throw.
                               fatal("test fault inside a native call");
                             });
  if (!r.ok()) return native_error_to_python(r.error());
  Py_RETURN_NONE;
}

// commit_killed_at(workspace, code, checkpoint, data_directory=None): a child
// process opens the workspace in-process (with the data directory inside it
// unless one is named), runs the code in AUTO mode, approving it for all
// time where the policy asks for review, and ends right after the named
// commit checkpoint ("OperationApplied(3)"), as a process killed there
// would: no destructor, no release, no clean-up. Returns the child's exit
// status: 0 when it ended at the checkpoint, 3 when the commit ended without
// reaching it, 2 when the open or the run failed.
PyObject* commit_killed_at(PyObject*, PyObject* args) {
  const char* workspace = nullptr;
  const char* code = nullptr;
  const char* checkpoint = nullptr;
  const char* data_directory = nullptr;
  if (!PyArg_ParseTuple(args, "sss|z", &workspace, &code, &checkpoint, &data_directory)) return nullptr;
  // An absent directory stays an empty optional, which leaves the choice of place to the
  // configuration.
  const std::optional<std::string> data =
      data_directory ? std::optional<std::string>(data_directory) : std::optional<std::string>();
  const std::string at = checkpoint;
  // The runtime is opened after the fork, in the child alone. A fork copies only the calling
  // thread, so threads started by a runtime opened earlier would be missing there.
  const pid_t child = ::fork();
  if (child < 0) return PyErr_SetFromErrno(PyExc_OSError);
  // The paths below leave through _exit, so the child does not return into the copied interpreter,
  // run exit handlers or flush output buffers inherited from the parent.
  if (child == 0) {
    // Installed before the open and the run, since an AUTO run may commit within run() itself. The
    // whole text is compared, so "OperationApplied(3)" does not match "OperationApplied(30)". The
    // name is captured by value, so the hook owns its copy.
    runtime::commit_seam::set_fault_hook([at](const commit::CommitFaultPoint& p) {
      if (p.debug() == at) ::_exit(0);
      return false;
    });
    auto rt = runtime::TransactionRuntime::open(
        runtime::assemble_runtime_config(workspace, data, policy::PolicyProfile::Balanced, std::nullopt, std::nullopt));
    if (!rt.ok()) ::_exit(2);
    runtime::RunRequest request;
    request.code = code;
    request.mode = runtime::RunMode::Auto;
    auto receipt = (*rt)->run(request);
    if (!receipt.ok()) ::_exit(2);
    // In any other state the run needs no approval here, and the child goes straight to status 3.
    if (receipt->state == store::TransactionState::PendingApproval) {
      const vfs::Digest principal = vfs::domain_digest("principal-v1", std::string_view("killed"));
      // The approval spans 0 to the largest uint64, so the commit's time of 1 falls inside it. The
      // commit's result is dropped because success and failure alike mean that the checkpoint was
      // not reached.
      if (!(*rt)->approve(receipt->transaction, principal, 0, std::numeric_limits<uint64_t>::max()).ok()) ::_exit(2);
      (void)(*rt)->commit(receipt->transaction, 1);
    }
    ::_exit(3);
  }
  int status = 0;
  // A signal can interrupt the wait with EINTR while the child still runs, so that case waits
  // again; any other error becomes an OSError.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return PyErr_SetFromErrno(PyExc_OSError);
  }
  // A child ended by a signal has no exit status and gives -1, which keeps a crash apart from 0, 2
  // and 3.
  return PyLong_FromLong(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// sleep_inside(runtime, ms): a native call that takes its time without the GIL.
PyObject* sleep_inside(PyObject*, PyObject* args) {
  PyObject* rt = nullptr;
  unsigned long long ms = 0;
  if (!PyArg_ParseTuple(args, "OK", &rt, &ms)) return nullptr;
  auto handle = runtime_arg(rt);
  if (!handle) return nullptr;
  // Asks for no recovery, unlike the failing hooks above.
  auto r = call_native<Unit>(*handle, Recovery::None,
                             [&](const runtime::TransactionRuntime&) -> Result<Unit, TransactionRuntimeError> {
                               std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                               return Unit{};
                             });
  if (!r.ok()) return native_error_to_python(r.error());
  Py_RETURN_NONE;
}

// Each flag must fit its function's signature: METH_O passes one bare object, METH_VARARGS a
// tuple. The null row ends the table.
PyMethodDef g_methods[] = {
    {"open_in_process", kw(open_in_process), METH_VARARGS | METH_KEYWORDS, "A Runtime without a worker."},
    {"convert", convert, METH_O, "The Python value of an encoded exchange value."},
    {"nested_lists", nested_lists, METH_VARARGS, "An int inside nested lists, converted."},
    {"int_list", int_list, METH_O, "The list of the first n ints as a held native value."},
    {"convert_held", convert_held, METH_O, "The Python value of a held native value."},
    {"date_time", kw(date_time), METH_VARARGS | METH_KEYWORDS, "A datetime value, converted."},
    {"fail_with", kw(fail_with), METH_VARARGS | METH_KEYWORDS, "Raise a native failure through the shell."},
    {"throw_inside", throw_inside, METH_O, "Throw inside a native call."},
    {"commit_killed_at", commit_killed_at, METH_VARARGS, "Kill a commit at a named checkpoint in a child."},
    {"sleep_inside", sleep_inside, METH_VARARGS, "Sleep inside a native call."},
    {nullptr, nullptr, 0, nullptr},
};

// Runs when the module is imported. It adopts the classes of jeq._native instead of making its
// own, so that runtime_arg can recognise a Runtime created there. Returning -1 with the exception
// set makes the import fail.
int exec_module(PyObject*) {
  PyRef native(PyImport_ImportModule("jeq._native"));
  if (!native) return -1;
  // Relies on the class ids running from 0 without gaps up to the count; the exception classes
  // below are walked the same way.
  for (int i = 0; i < kExportedClassCount; ++i) {
    const auto id = static_cast<ClassId>(i);
    PyRef cls(PyObject_GetAttrString(native.get(), class_export_name(id)));
    if (!cls) return -1;
    adopt_binding_class(id, cls.get());
  }
  for (int i = 0; i < kExceptionClassCount; ++i) {
    const auto which = static_cast<ExceptionClass>(i);
    PyRef cls(PyObject_GetAttrString(native.get(), exception_class_name(which)));
    if (!cls) return -1;
    adopt_exception_class(which, cls.get());
  }
  // The enums are paired with their names by hand, so a further one must be added here to be
  // adopted.
  const struct {
    const char* name;
    EnumClass which;
  } enums[] = {{"RunMode", EnumClass::RunMode},
               {"HookScope", EnumClass::HookScope},
               {"ReceiptDetail", EnumClass::ReceiptDetail}};
  for (const auto& e : enums) {
    PyRef cls(PyObject_GetAttrString(native.get(), e.name));
    if (!cls) return -1;
    adopt_enum_class(e.which, cls.get());
  }
  return 0;
}

// The zero entry ends the slot list.
PyModuleDef_Slot g_slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_module)}, {0, nullptr}};
// The 0 is the per-module state size: the module keeps none, and initialisation through slots does
// not allow a negative size.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT,
                        "_jeq_testhooks",
                        "Test hooks of the jeq binding.",
                        0,
                        g_methods,
                        g_slots,
                        nullptr,
                        nullptr,
                        nullptr};

}  // namespace
}  // namespace jeq::binding

// The name must be PyInit_ followed by the module's name, or the import cannot find it. It only
// hands over the definition; the set-up happens later in exec_module.
PyMODINIT_FUNC PyInit__jeq_testhooks(void) { return PyModuleDef_Init(&jeq::binding::g_module); }
