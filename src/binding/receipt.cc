/*
 * Turns native transaction receipts and single node observations into Python objects with getters
 * only. receipt_to_python takes the result value out, converts it, and boxes the converted object
 * beside the remaining native data. Getters then read that box and build Python values on access,
 * apart from the result, which is handed out as the same object. Because a receipt's box owns a
 * Python reference, its type supports garbage collection; a NodeSummary box holds native data
 * alone and does not. The spec functions at the end lend out the static type descriptions.
 */
#include "binding/receipt.h"

#include "binding/classes.h"
#include "binding/tesk_to_python.h"
#include "binding/values.h"
#include "policy/decision.h"

namespace jeq::binding {

namespace {

// The reference points into the boxed ReceiptData and is valid only while `self` is alive, which
// the interpreter ensures during a getter call.
const store::TransactionReceipt& native(PyObject* self) { return unbox<ReceiptData>(self).native; }

// A decision code with no kind name reads as "denied"; receipt_repr uses the same fallback, so the
// two texts agree.
PyObject* decision_text(const policy::RuntimeDecision& d) {
  return py_str(policy::decision_kind_name(d.code()).value_or("denied"));
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointers a
// getter table needs. `field` may be a nested member such as counters.os_calls.
#define RECEIPT_HEX(field) [](PyObject* self, void*) -> PyObject* { return py_hex(native(self).field); }
#define RECEIPT_U64(field) [](PyObject* self, void*) -> PyObject* { return py_u64(native(self).field); }

// Returns a new list of (path, kind) pairs in the stored order.
PyObject* receipt_changes(PyObject* self, void*) {
  const auto& changes = native(self).changes;
  return py_list(changes.size(), [&](size_t i) -> PyObject* {
    // The path is passed with its length, so it need not end in a zero byte. `N` gives the new
    // kind string to the tuple; if that string is null, Py_BuildValue returns nullptr and the
    // error stays set.
    return Py_BuildValue("(s#N)", changes[i].path.text().data(), static_cast<Py_ssize_t>(changes[i].path.text().size()),
                         py_str(vfs::diff_kind_text(changes[i].kind)));
  });
}

PyObject* receipt_risk_flags(PyObject* self, void*) {
  // Flags exist only in a Review outcome. For another outcome the size is 0, so the lambda is not
  // called and the null `review` is not dereferenced.
  const auto* review = std::get_if<policy::Review>(&native(self).decision.outcome);
  const size_t n = review ? review->flags.size() : 0;
  return py_list(n, [&](size_t i) { return py_str(policy::risk_flag_name(review->flags[i])); });
}

PyObject* receipt_deny_reason(PyObject* self, void*) {
  // None means the decision code has no deny reason, as opposed to an empty text.
  auto reason = policy::deny_reason_name(native(self).decision.code());
  if (!reason) Py_RETURN_NONE;
  return py_str(*reason);
}

PyObject* receipt_commit_operations(PyObject* self, void*) {
  // Without commit data the count is None, so a caller can tell "no commit" from a commit with 0
  // operations. receipt_verified_paths follows the same rule.
  const auto& commit = native(self).commit;
  if (!commit) Py_RETURN_NONE;
  return py_u64(commit->commit_operations);
}

PyObject* receipt_verified_paths(PyObject* self, void*) {
  const auto& commit = native(self).commit;
  if (!commit) Py_RETURN_NONE;
  return py_u64(commit->verified_paths);
}

// None once the collector has cleared it.
PyObject* held_result(PyObject* self) {
  // A borrowed reference, shared by the `result` getter, which adds its own, and by result_repr.
  PyObject* result = unbox<ReceiptData>(self).result.get();
  return result ? result : Py_None;
}

PyObject* receipt_result(PyObject* self, void*) { return Py_NewRef(held_result(self)); }

// The result can be an arbitrary Python object that refers back to this receipt, so the collector
// has to see it. The visit to the type covers the reference that instances of a heap type own.
int receipt_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (ReceiptData* d = box_value<ReceiptData>(self)) Py_VISIT(d->result.get());
  return 0;
}

// Breaks a cycle through the result. The native part is untouched, so the other getters keep
// working and `result` reads as None.
int receipt_clear(PyObject* self) {
  if (ReceiptData* d = box_value<ReceiptData>(self)) d->result = PyRef();
  return 0;
}

// Runs the result's own repr on each access, so it can be slow or raise; nothing is cached here.
PyObject* receipt_result_repr(PyObject* self, void*) {
  PyRef text(PyObject_Repr(held_result(self)));
  if (!text) return nullptr;
  // A representation with a lone surrogate cannot cross as UTF-8.
  if (!PyUnicode_AsUTF8AndSize(text.get(), nullptr)) return nullptr;
  // Gives the owned string to the caller; without the release, `text` would drop the reference on
  // return.
  return text.release();
}

// No entry has a setter. `committed` looks at the transaction state and not at whether commit data
// is present, so it can differ from "commit_operations is not None".
PyGetSetDef g_receipt_getset[] = {
    {"transaction", RECEIPT_HEX(transaction), nullptr, nullptr, nullptr},
    {"base_snapshot", RECEIPT_HEX(base_snapshot), nullptr, nullptr, nullptr},
    {"state", [](PyObject* self, void*) { return py_state(native(self).state); }, nullptr, nullptr, nullptr},
    {"decision", [](PyObject* self, void*) { return decision_text(native(self).decision); }, nullptr, nullptr, nullptr},
    {"diff", RECEIPT_HEX(diff), nullptr, nullptr, nullptr},
    {"changed_paths", RECEIPT_U64(changed_paths), nullptr, nullptr, nullptr},
    {"changes", receipt_changes, nullptr, nullptr, nullptr},
    {"result", receipt_result, nullptr, nullptr, nullptr},
    {"result_repr", receipt_result_repr, nullptr,
     "Compute Python's actual representation only when the caller requests it.", nullptr},
    {"stdout", [](PyObject* self, void*) { return py_str(native(self).stdout_text); }, nullptr, nullptr, nullptr},
    {"risk_flags", receipt_risk_flags, nullptr, nullptr, nullptr},
    {"deny_reason", receipt_deny_reason, nullptr, nullptr, nullptr},
    {"os_calls", RECEIPT_U64(counters.os_calls), nullptr, nullptr, nullptr},
    {"read_bytes", RECEIPT_U64(counters.read_bytes), nullptr, nullptr, nullptr},
    {"write_bytes", RECEIPT_U64(counters.write_bytes), nullptr, nullptr, nullptr},
    {"directory_entries", RECEIPT_U64(counters.directory_entries), nullptr, nullptr, nullptr},
    {"output_bytes", RECEIPT_U64(counters.output_bytes), nullptr, nullptr, nullptr},
    {"denied_accesses", RECEIPT_U64(counters.denied_accesses), nullptr, nullptr, nullptr},
    {"result_bytes", RECEIPT_U64(counters.result_bytes), nullptr, nullptr, nullptr},
    {"committed",
     [](PyObject* self, void*) { return py_bool(native(self).state == store::TransactionState::Committed); }, nullptr,
     nullptr, nullptr},
    {"commit_operations", receipt_commit_operations, nullptr, nullptr, nullptr},
    {"verified_paths", receipt_verified_paths, nullptr, nullptr, nullptr},
    {"cleanup_pending",
     [](PyObject* self, void*) {
       // Without commit data this is False rather than None, unlike the two commit counts.
       const auto& commit = native(self).commit;
       return py_bool(commit && commit->cleanup_pending);
     },
     nullptr, nullptr, nullptr},
    {"snapshot_ns", RECEIPT_U64(times.snapshot_ns), nullptr, nullptr, nullptr},
    {"execute_ns", RECEIPT_U64(times.execute_ns), nullptr, nullptr, nullptr},
    {"diff_ns", RECEIPT_U64(times.diff_ns), nullptr, nullptr, nullptr},
    {"policy_ns", RECEIPT_U64(times.policy_ns), nullptr, nullptr, nullptr},
    {"bind_and_store_ns", RECEIPT_U64(times.bind_and_store_ns), nullptr, nullptr, nullptr},
    {"commit_ns", RECEIPT_U64(times.commit_ns), nullptr, nullptr, nullptr},
    {"total_ns", RECEIPT_U64(times.total_ns), nullptr, nullptr, nullptr},
    {},
};

// Builds a new dict per call, so a caller may change it without affecting the receipt. `K` reads
// an unsigned 64-bit argument, so the fields passed must have that width.
PyObject* receipt_timings_ns(PyObject* self, PyObject*) {
  const store::StageTimes& t = native(self).times;
  // Names in ascending byte order.
  return Py_BuildValue("{sKsKsKsKsKsKsK}", "bind_and_store", t.bind_and_store_ns, "commit", t.commit_ns, "diff",
                       t.diff_ns, "execute", t.execute_ns, "policy", t.policy_ns, "snapshot", t.snapshot_ns, "total",
                       t.total_ns);
}

PyMethodDef g_receipt_methods[] = {
    {"timings_ns", receipt_timings_ns, METH_NOARGS,
     "timings_ns($self)\n--\n\nReturn stage timings without storing a Python dictionary in the core path."},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* receipt_repr(PyObject* self) {
  const auto& r = native(self);
  const std::string text = "Receipt(transaction='" + vfs::digest_hex(r.transaction) + "', state='" +
                           std::string(state_text(r.state)) + "', decision='" +
                           std::string(policy::decision_kind_name(r.decision.code()).value_or("denied")) +
                           "', changed_paths=" + std::to_string(r.changed_paths) + ")";
  return py_str(text);
}

PyType_Slot g_receipt_slots[] = {
    {Py_tp_doc, const_cast<char*>("Python projection of one native JEQ receipt.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_gc_dealloc<ReceiptData>)},
    {Py_tp_traverse, reinterpret_cast<void*>(receipt_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(receipt_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(receipt_repr)},
    {Py_tp_getset, g_receipt_getset},
    {Py_tp_methods, g_receipt_methods},
    {0, nullptr},
};
// The text before the last dot becomes __module__, so Python shows the class as one of builtins.
PyType_Spec g_receipt_spec = {"builtins.Receipt", sizeof(Boxed<ReceiptData>), 0, kSealedHoldingFlags, g_receipt_slots};

// NodeSummary

std::string i128_text(__int128 v) {
  // The loop below produces no digit for zero, so zero needs its own answer.
  if (v == 0) return "0";
  const bool negative = v < 0;
  // Negating after the cast to unsigned gives the right magnitude even for the smallest value,
  // whose positive counterpart does not fit in a signed __int128.
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string digits;
  // Takes digits from the low end and puts each in front: 305 gives "5", "05", then "305". The
  // sign is added last, so -305 gives "-305".
  while (u) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + digits : digits;
}

// Returns the hex digest, a "stamp:" text built from file metadata, or None when the content is
// neither. The prefix lets a caller tell a stamp from a digest.
PyObject* node_content(PyObject* self, void*) {
  const auto& content = unbox<vfs::NodeObservation>(self).content;
  if (const auto* digest = std::get_if<vfs::ContentDigest>(&content)) return py_hex(*digest);
  if (const auto* s = std::get_if<vfs::FileStamp>(&content)) {
    // Joins the fields with colons in a fixed order, with numbers in decimal. Size 12, mode 420,
    // mtime 5, no ctime and file id 0/7 give "stamp:<kind>:12:420:5:none:0:7". "none" keeps a
    // missing ctime apart from a ctime of 0.
    const std::string text = "stamp:" + std::string(vfs::node_kind_name(s->kind)) + ":" + std::to_string(s->size) +
                             ":" + std::to_string(s->mode) + ":" + i128_text(s->mtime_ns) + ":" +
                             (s->ctime_ns ? i128_text(*s->ctime_ns) : std::string("none")) + ":" +
                             std::to_string(s->file_id.high) + ":" + std::to_string(s->file_id.low);
    return py_str(text);
  }
  Py_RETURN_NONE;
}

PyGetSetDef g_node_getset[] = {
    {"kind", [](PyObject* self, void*) { return py_str(vfs::node_kind_name(unbox<vfs::NodeObservation>(self).kind)); },
     nullptr, nullptr, nullptr},
    {"size", [](PyObject* self, void*) { return py_u64(unbox<vfs::NodeObservation>(self).size); }, nullptr, nullptr,
     nullptr},
    {"mode", [](PyObject* self, void*) { return py_u64(unbox<vfs::NodeObservation>(self).mode); }, nullptr, nullptr,
     nullptr},
    {"content", node_content, nullptr, nullptr, nullptr},
    {},
};

PyType_Slot g_node_slots[] = {
    {Py_tp_doc, const_cast<char*>("Metadata/content identity for one side of a canonical change.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<vfs::NodeObservation>)},
    {Py_tp_getset, g_node_getset},
    {0, nullptr},
};
PyType_Spec g_node_spec = {"builtins.NodeSummary", sizeof(Boxed<vfs::NodeObservation>), 0, kSealedClassFlags,
                           g_node_slots};

}  // namespace

PyObject* receipt_to_python(store::TransactionReceipt receipt) {
  // The result is moved out and replaced by none, so the boxed receipt holds a definite value
  // there instead of a moved-from one.
  interp::TeskObject result = std::move(receipt.result);
  receipt.result = interp::TeskObject::none();
  PyRef converted(tesk_result_to_python(result));
  // The receipt was taken by value, so on a failed conversion it is destroyed here and the caller
  // cannot try again with it.
  if (!converted) return nullptr;
  return box_new(ClassId::Receipt, ReceiptData{std::move(receipt), std::move(converted)});
}

PyObject* node_summary_from_observation(const vfs::NodeObservation& observation) {
  return box_new(ClassId::NodeSummary, observation);
}

PyType_Spec* receipt_spec() { return &g_receipt_spec; }
PyType_Spec* node_summary_spec() { return &g_node_spec; }

}  // namespace jeq::binding
