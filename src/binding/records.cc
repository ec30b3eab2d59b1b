/*
 * Exposes native records about a pending commit, a hook's answer to it, and crash recovery as
 * Python types. Each spec points to slots, the slots to a getter or method table, and getters read
 * the boxed native value through of<T>. Nested records become Python objects only when their
 * attribute is read. HookDecision goes the other way: Python code creates one through static
 * methods, and hook_decision_of reads it back. CommitResolution alone holds a Python reference, so
 * it alone has traverse and clear functions.
 */
#include "binding/records.h"

#include <memory>

#include "binding/args.h"
#include "binding/classes.h"
#include "binding/receipt.h"
#include "binding/values.h"
#include "policy/decision.h"

namespace jeq::binding {

namespace {

using runtime::RequestEvent;

// Shared by ReviewContent and RequestEvent, so a change here alters the docstring of both.
constexpr const char* kEvidenceDoc = "Immutable evidence delivered to a Python commit hook.";

// T has to be the type that the matching box_new call stored for the object's class. The reference
// points into the Python object and must not outlive it.
template <class T>
const T& of(PyObject* self) {
  return unbox<T>(self);
}

// CanonicalChange

PyGetSetDef g_change_getset[] = {
    {"path", [](PyObject* s, void*) { return py_str(of<vfs::DiffEntry>(s).path.text()); }, nullptr, nullptr, nullptr},
    {"kind", [](PyObject* s, void*) { return py_str(vfs::diff_kind_text(of<vfs::DiffEntry>(s).kind)); }, nullptr,
     nullptr, nullptr},
    {"before", [](PyObject* s, void*) { return opt_node_summary(of<vfs::DiffEntry>(s).before); }, nullptr, nullptr,
     nullptr},
    {"after", [](PyObject* s, void*) { return opt_node_summary(of<vfs::DiffEntry>(s).after); }, nullptr, nullptr,
     nullptr},
    {},
};
// A change holds native data and no Python references, so the plain box_dealloc is enough. The
// same goes for the other types here except CommitResolution.
PyType_Slot g_change_slots[] = {
    {Py_tp_doc, const_cast<char*>("One entry from the exact path-ordered canonical diff.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<vfs::DiffEntry>)},
    {Py_tp_getset, g_change_getset},
    {0, nullptr},
};
PyType_Spec g_change_spec = {"builtins.CanonicalChange", sizeof(Boxed<vfs::DiffEntry>), 0, kSealedClassFlags,
                             g_change_slots};

// EffectSummary: which fields an operation fills.

struct EffectFields {
  // The pointers in this struct lead into the OverlayEffect given to effect_fields and own
  // nothing, so they are valid only while that effect lives. A null one means the operation has no
  // such value.
  std::vector<const vfs::VPath*> paths;
  const vfs::NodeObservation* before = nullptr;
  const vfs::NodeObservation* after = nullptr;
  // One field for two kinds of evidence: the digest of content that was read, or the digest of a
  // directory listing.
  const vfs::Digest* observed = nullptr;
};

// Maps each kind of operation onto one common shape, so the Python class can offer the same
// attributes for all of them. Each getter calls it anew and uses one part, which costs little
// because only pointers are collected.
EffectFields effect_fields(const vfs::OverlayEffect& e) {
  namespace fx = vfs::effect;
  EffectFields f;
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, fx::MetadataRead>) {
          f.paths = {&op.path};
          // What a metadata read saw is reported as `after`, and `before` stays null. If nothing
          // was observed, both attributes read as None.
          if (op.observed) f.after = &*op.observed;
        } else if constexpr (std::is_same_v<T, fx::ContentRead>) {
          f.paths = {&op.path};
          f.observed = &op.digest;
        } else if constexpr (std::is_same_v<T, fx::DirectoryRead>) {
          f.paths = {&op.path};
          f.observed = &op.listing;
        } else if constexpr (std::is_same_v<T, fx::Create>) {
          f.paths = {&op.path};
          // A created path has no earlier node, so `before` stays null; a Delete is the mirror
          // case and leaves `after` null.
          f.after = &op.after;
        } else if constexpr (std::is_same_v<T, fx::ModifyContent>) {
          f.paths = {&op.path};
          f.before = &op.before;
          f.after = &op.after;
        } else if constexpr (std::is_same_v<T, fx::Delete>) {
          f.paths = {&op.path};
          f.before = &op.before;
        } else {
          // Takes the remaining operation, the one with two paths; `from` comes first in the
          // Python list. A new operation type without a branch of its own also lands here and
          // fails to compile unless it has these four members.
          f.paths = {&op.from, &op.to};
          f.before = &op.before;
          f.after = &op.after;
        }
      },
      e.operation);
  return f;
}

// The pointer counterpart of opt_node_summary, needed because effect_fields gives pointers rather
// than optionals.
PyObject* node_or_none(const vfs::NodeObservation* n) {
  if (!n) Py_RETURN_NONE;
  return node_summary_from_observation(*n);
}

PyGetSetDef g_effect_getset[] = {
    {"sequence", [](PyObject* s, void*) { return py_u64(of<vfs::OverlayEffect>(s).sequence); }, nullptr, nullptr,
     nullptr},
    {"origin", [](PyObject* s, void*) { return py_str(vfs::effect_origin_text(of<vfs::OverlayEffect>(s).origin)); },
     nullptr, nullptr, nullptr},
    {"operation",
     [](PyObject* s, void*) { return py_str(vfs::effect_operation_text(of<vfs::OverlayEffect>(s).operation)); },
     nullptr, nullptr, nullptr},
    {"paths",
     [](PyObject* s, void*) {
       // `f` stays in scope while the list is built, as the lambda reads its path pointers by
       // reference.
       EffectFields f = effect_fields(of<vfs::OverlayEffect>(s));
       return py_list(f.paths.size(), [&](size_t i) { return py_str(f.paths[i]->text()); });
     },
     nullptr, nullptr, nullptr},
    {"before", [](PyObject* s, void*) { return node_or_none(effect_fields(of<vfs::OverlayEffect>(s)).before); },
     nullptr, nullptr, nullptr},
    {"after", [](PyObject* s, void*) { return node_or_none(effect_fields(of<vfs::OverlayEffect>(s)).after); }, nullptr,
     nullptr, nullptr},
    {"observed_content",
     [](PyObject* s, void*) -> PyObject* {
       // The temporary EffectFields is gone after this statement, but the pointer stays valid
       // because it leads into the effect boxed in `s`.
       const vfs::Digest* d = effect_fields(of<vfs::OverlayEffect>(s)).observed;
       if (!d) Py_RETURN_NONE;
       return py_hex(*d);
     },
     nullptr, nullptr, nullptr},
    {},
};
PyType_Slot g_effect_slots[] = {
    {Py_tp_doc, const_cast<char*>("Ordered operation-level evidence produced by virtual execution.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<vfs::OverlayEffect>)},
    {Py_tp_getset, g_effect_getset},
    {0, nullptr},
};
PyType_Spec g_effect_spec = {"builtins.EffectSummary", sizeof(Boxed<vfs::OverlayEffect>), 0, kSealedClassFlags,
                             g_effect_slots};

// ReviewContent

PyGetSetDef g_content_getset[] = {
    {"path", [](PyObject* s, void*) { return py_str(of<runtime::ReviewContent>(s).path); }, nullptr, nullptr, nullptr},
    {"blob", [](PyObject* s, void*) { return py_hex(of<runtime::ReviewContent>(s).digest); }, nullptr, nullptr,
     nullptr},
    {"bytes",
     [](PyObject* s, void*) {
       // The size is passed explicitly, so content with zero bytes keeps its full length. The
       // bytes object is a copy, made again on each access.
       const Bytes& b = of<runtime::ReviewContent>(s).content;
       return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data()), static_cast<Py_ssize_t>(b.size()));
     },
     nullptr, nullptr, nullptr},
    {},
};
PyType_Slot g_content_slots[] = {
    {Py_tp_doc, const_cast<char*>(kEvidenceDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<runtime::ReviewContent>)},
    {Py_tp_getset, g_content_getset},
    {0, nullptr},
};
PyType_Spec g_content_spec = {"builtins.ReviewContent", sizeof(Boxed<runtime::ReviewContent>), 0, kSealedClassFlags,
                              g_content_slots};

// RequestEvent

const RequestEvent& ev(PyObject* s) { return of<RequestEvent>(s); }

// The attribute takes its name from the field, so this form fits only direct members of the event.
#define EVENT_HEX(field)                                                                       \
  {                                                                                            \
#field, [](PyObject * s, void*) { return py_hex(ev(s).field); }, nullptr, nullptr, nullptr \
  }
// Takes the name separately because the field may be nested: metrics.touched_paths appears in
// Python as touched_paths.
#define EVENT_U64(name, field)                                                              \
  {                                                                                         \
    name, [](PyObject* s, void*) { return py_u64(ev(s).field); }, nullptr, nullptr, nullptr \
  }
// Names the attribute after the field, as EVENT_HEX does.
#define EVENT_BOOL(field)                                                                       \
  {                                                                                             \
#field, [](PyObject * s, void*) { return py_bool(ev(s).field); }, nullptr, nullptr, nullptr \
  }

// Builds a new dict per access, with the names in ascending byte order. Several keys differ from
// the native field names: max_changed_bytes appears as deny_changed_bytes and review_changed_bytes
// as escalate_changed_bytes.
PyObject* event_thresholds(PyObject* s, void*) {
  const policy::PolicyThresholds& t = ev(s).policy_thresholds;
  // `K` reads an unsigned 64-bit value from the variable arguments, where no conversion happens by
  // itself. The ratio is therefore cast, and a field of another width added here would need a cast
  // too.
  return Py_BuildValue("{sKsKsKsKsKsKsK}", "delete_ratio_minimum_paths", t.ratio_min_deleted_paths,
                       "deny_changed_bytes", t.max_changed_bytes, "deny_delete_ratio_bps",
                       static_cast<unsigned long long>(t.max_delete_ratio_bps), "deny_deleted_paths",
                       t.max_deleted_paths, "deny_touched_paths", t.max_touched_paths, "escalate_changed_bytes",
                       t.review_changed_bytes, "escalate_touched_paths", t.review_touched_paths);
}

// Getters without setters. List and dict attributes are built on each read, so changing a returned
// list leaves the event as it was, and code that loops over one should read it once.
PyGetSetDef g_event_getset[] = {
    EVENT_U64("schema_version", schema_version),
    EVENT_HEX(event_id),
    EVENT_HEX(hook_id),
    EVENT_HEX(transaction),
    {"state", [](PyObject* s, void*) { return py_state(ev(s).state); }, nullptr, nullptr, nullptr},
    {"baseline",
     [](PyObject* s, void*) {
       // A two-way choice: a value other than kBaselineReviewRequired reads as "auto_approved", so
       // a third baseline value would need its own branch.
       return py_str(ev(s).baseline == runtime::kBaselineReviewRequired ? "review_required" : "auto_approved");
     },
     nullptr, nullptr, nullptr},
    EVENT_HEX(base_snapshot),
    EVENT_HEX(diff),
    EVENT_HEX(read_set),
    EVENT_HEX(write_set),
    EVENT_HEX(program),
    EVENT_HEX(policy),
    EVENT_HEX(runtime_config),
    {"intent_digest",
     [](PyObject* s, void*) -> PyObject* {
       // The digest is optional, and None marks its absence; it must be tested before it is
       // dereferenced.
       if (!ev(s).intent_digest) Py_RETURN_NONE;
       return py_hex(*ev(s).intent_digest);
     },
     nullptr, nullptr, nullptr},
    {"intent", [](PyObject* s, void*) { return py_opt_str(ev(s).intent); }, nullptr, nullptr, nullptr},
    {"policy_profile", [](PyObject* s, void*) { return py_str(policy::profile_name(ev(s).policy_profile)); }, nullptr,
     nullptr, nullptr},
    {"policy_thresholds", event_thresholds, nullptr, nullptr, nullptr},
    {"risk_flags",
     [](PyObject* s, void*) {
       const auto& flags = ev(s).risk_flags;
       return py_list(flags.size(), [&](size_t i) { return py_str(policy::risk_flag_name(flags[i])); });
     },
     nullptr, nullptr, nullptr},
    EVENT_U64("touched_paths", metrics.touched_paths),
    EVENT_U64("created_paths", metrics.created_paths),
    EVENT_U64("modified_paths", metrics.modified_paths),
    EVENT_U64("deleted_paths", metrics.deleted_paths),
    EVENT_U64("renamed_paths", metrics.renamed_paths),
    EVENT_U64("changed_bytes", metrics.changed_bytes),
    EVENT_U64("delete_ratio_bps", metrics.delete_ratio_bps),
    EVENT_U64("executable_changes", metrics.executable_changes),
    EVENT_U64("symlink_changes", metrics.symlink_changes),
    {"canonical_diff",
     [](PyObject* s, void*) {
       // Each entry is boxed as its own CanonicalChange in the stored order. Two reads give
       // different Python objects for the same entry, so compare their attributes, not their
       // identity.
       const auto& d = ev(s).canonical_diff;
       return py_list(d.size(), [&](size_t i) { return box_new(ClassId::CanonicalChange, d[i]); });
     },
     nullptr, nullptr, nullptr},
    {"effects",
     [](PyObject* s, void*) {
       // Effects are wrapped one by one in their stored order; each carries its own sequence
       // number as well.
       const auto& e = ev(s).effects;
       return py_list(e.size(), [&](size_t i) { return box_new(ClassId::EffectSummary, e[i]); });
     },
     nullptr, nullptr, nullptr},
    EVENT_U64("os_calls", counters.os_calls),
    EVENT_U64("read_bytes", counters.read_bytes),
    EVENT_U64("write_bytes", counters.write_bytes),
    EVENT_U64("directory_entries", counters.directory_entries),
    EVENT_U64("output_bytes", counters.output_bytes),
    EVENT_U64("denied_accesses", counters.denied_accesses),
    EVENT_U64("result_bytes", counters.result_bytes),
    EVENT_BOOL(evidence_complete),
    EVENT_BOOL(evidence_truncated),
    {"contents",
     [](PyObject* s, void*) {
       // Each read wraps the review contents again, so reading this attribute repeatedly is
       // wasteful when the contents are large.
       const auto& c = ev(s).contents;
       return py_list(c.size(), [&](size_t i) { return box_new(ClassId::ReviewContent, c[i]); });
     },
     nullptr, nullptr, nullptr},
    EVENT_BOOL(content_complete),
    {},
};
PyType_Slot g_event_slots[] = {
    {Py_tp_doc, const_cast<char*>(kEvidenceDoc)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<RequestEvent>)},
    {Py_tp_getset, g_event_getset},
    {0, nullptr},
};
PyType_Spec g_event_spec = {"builtins.RequestEvent", sizeof(Boxed<RequestEvent>), 0, kSealedClassFlags, g_event_slots};

// CommitPreparation

using Preparation = runtime::CommitPreparation;

// A preparation is either a small NotRequested value or a unique_ptr to an event, so the variant
// cannot be copied directly. The event case makes a new RequestEvent, and the copy shares no event
// with the original.
runtime::CommitPreparation copy_of(const Preparation& p) {
  if (const auto* none = std::get_if<runtime::NotRequested>(&p)) return *none;
  // Index 1 is the event pointer; it is dereferenced without a null test, so a boxed preparation
  // must not hold an empty one.
  return std::make_unique<RequestEvent>(*std::get<1>(p));
}

// The transaction is available in both cases: from NotRequested itself, or from the event.
PyObject* preparation_transaction(PyObject* s, void*) {
  const Preparation& p = of<Preparation>(s);
  if (const auto* none = std::get_if<runtime::NotRequested>(&p)) return py_hex(none->transaction);
  return py_hex(std::get<1>(p)->transaction);
}

// None tells the Python side that no hook was requested. Otherwise each access builds a new
// RequestEvent object from the event held here.
PyObject* preparation_event(PyObject* s, void*) {
  const Preparation& p = of<Preparation>(s);
  if (std::holds_alternative<runtime::NotRequested>(p)) Py_RETURN_NONE;
  return request_event_to_python(*std::get<1>(p));
}

PyGetSetDef g_preparation_getset[] = {
    {"transaction", preparation_transaction, nullptr, nullptr, nullptr},
    {"event", preparation_event, nullptr, nullptr, nullptr},
    {},
};
// The box destroys the variant and with it the owned event; no Python reference is involved, so
// the collector need not know this type.
PyType_Slot g_preparation_slots[] = {
    {Py_tp_doc, const_cast<char*>("Opaque native prepare result carried across a Python handler await point.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<Preparation>)},
    {Py_tp_getset, g_preparation_getset},
    {0, nullptr},
};
PyType_Spec g_preparation_spec = {"builtins.CommitPreparation", sizeof(Boxed<Preparation>), 0, kSealedClassFlags,
                                  g_preparation_slots};

// HookDecision

PyObject* decision_with_text(PyObject* args, PyObject* kwargs, const char* param, const char* format, Verdict v) {
  // Not static, unlike a usual keyword list, because the name differs per caller. The parser reads
  // it only during the call, so a local array is enough.
  const char* kwlist[] = {param, nullptr};
  PyObject* text = nullptr;
  // The format holds one `O` for the one output pointer, and the word after the colon is the
  // function name in error messages. With "reason" as the name, approve("ok") and
  // approve(reason="ok") are equal, while approve(feedback="ok") raises TypeError.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kwlist), &text)) return nullptr;
  HookDecisionData d{v, {}};
  // `text` is borrowed from the arguments, so its content is taken into `d.text` here and no
  // reference is kept. A refused argument means no decision object is made.
  if (!arg_str(text, param, d.text)) return nullptr;
  return box_new(ClassId::HookDecision, std::move(d));
}

// The one decision without text; its text is left empty.
PyObject* decision_follow_policy(PyObject*, PyObject*) {
  return box_new(ClassId::HookDecision, HookDecisionData{Verdict::FollowPolicy, {}});
}
PyObject* decision_approve(PyObject*, PyObject* args, PyObject* kwargs) {
  return decision_with_text(args, kwargs, "reason", "O:approve", Verdict::Approve);
}
// The text parameter is called `feedback` here and `reason` in approve and reject. These names are
// part of the Python interface because callers may use them as keywords.
PyObject* decision_review(PyObject*, PyObject* args, PyObject* kwargs) {
  return decision_with_text(args, kwargs, "feedback", "O:review", Verdict::Review);
}
PyObject* decision_reject(PyObject*, PyObject* args, PyObject* kwargs) {
  return decision_with_text(args, kwargs, "reason", "O:reject", Verdict::Reject);
}

// Turns a three-argument function into the two-argument pointer type of the method table. The step
// through void (*)() avoids a compiler warning about mismatched function types. METH_KEYWORDS in
// the table entry makes the interpreter call it with three arguments again, so the two must go
// together.
template <class F>
PyCFunction kw_function(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The methods are static, so they are called on the class as HookDecision.approve(...), and the
// first C parameter carries nothing and is left unnamed.
PyMethodDef g_decision_methods[] = {
    {"follow_policy", decision_follow_policy, METH_NOARGS | METH_STATIC, "follow_policy()\n--\n\n"},
    {"approve", kw_function(decision_approve), METH_VARARGS | METH_KEYWORDS | METH_STATIC, "approve(reason)\n--\n\n"},
    {"review", kw_function(decision_review), METH_VARARGS | METH_KEYWORDS | METH_STATIC, "review(feedback)\n--\n\n"},
    {"reject", kw_function(decision_reject), METH_VARARGS | METH_KEYWORDS | METH_STATIC, "reject(reason)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};
// There is no getter table, so Python code cannot read the verdict or text back from a decision;
// native code does so through hook_decision_of.
PyType_Slot g_decision_slots[] = {
    {Py_tp_doc, const_cast<char*>("Typed decision returned by a Python hook handler.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<HookDecisionData>)},
    {Py_tp_methods, g_decision_methods},
    {0, nullptr},
};
PyType_Spec g_decision_spec = {"builtins.HookDecision", sizeof(Boxed<HookDecisionData>), 0, kSealedClassFlags,
                               g_decision_slots};

// HookDecisionRecord

constexpr const char* kVerdictNames[] = {"follow_policy", "approve", "review", "reject"};

const HookDecisionRecordData& rec(PyObject* s) { return of<HookDecisionRecordData>(s); }

// The verdict text is looked up in kVerdictNames by the enumerator's number, so the table must
// follow the enumerators' order and grow with them. The number 2, for example, reads as "review".
PyGetSetDef g_record_getset[] = {
    {"event_id", [](PyObject* s, void*) { return py_hex(rec(s).event_id); }, nullptr, nullptr, nullptr},
    {"hook_id", [](PyObject* s, void*) { return py_hex(rec(s).hook_id); }, nullptr, nullptr, nullptr},
    {"verdict", [](PyObject* s, void*) { return py_str(kVerdictNames[static_cast<int>(rec(s).verdict)]); }, nullptr,
     nullptr, nullptr},
    {"reason", [](PyObject* s, void*) { return py_str(rec(s).reason); }, nullptr, nullptr, nullptr},
    {"principal",
     [](PyObject* s, void*) -> PyObject* {
       // Only an approval has a principal, and it is the hook's own id; the other verdicts give
       // None.
       if (rec(s).verdict != Verdict::Approve) Py_RETURN_NONE;
       return py_hex(rec(s).hook_id);
     },
     nullptr, nullptr, nullptr},
    {},
};
PyType_Slot g_record_slots[] = {
    {Py_tp_doc, const_cast<char*>("Hook-decision provenance returned with commit resolution.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<HookDecisionRecordData>)},
    {Py_tp_getset, g_record_getset},
    {0, nullptr},
};
PyType_Spec g_record_spec = {"builtins.HookDecisionRecord", sizeof(Boxed<HookDecisionRecordData>), 0, kSealedClassFlags,
                             g_record_slots};

// CommitResolution

int resolution_traverse(PyObject* self, visitproc visit, void* arg) {
  // Instances of heap types own a reference to their type, so the type is visited along with the
  // receipt.
  Py_VISIT(Py_TYPE(self));
  if (CommitResolutionData* d = box_value<CommitResolutionData>(self)) Py_VISIT(d->receipt.get());
  return 0;
}

// Lets the collector break a cycle that runs through the receipt and, from there, through the
// receipt's result. The hook record is native data and stays.
int resolution_clear(PyObject* self) {
  if (CommitResolutionData* d = box_value<CommitResolutionData>(self)) d->receipt = PyRef();
  return 0;
}

PyGetSetDef g_resolution_getset[] = {
    {"receipt",
     [](PyObject* s, void*) {
       // The receipt is null once resolution_clear has run, and None then takes its place. The
       // getter returns the same receipt object on each read until then.
       PyObject* receipt = of<CommitResolutionData>(s).receipt.get();
       return Py_NewRef(receipt ? receipt : Py_None);
     },
     nullptr, nullptr, nullptr},
    {"hook",
     [](PyObject* s, void*) -> PyObject* {
       // None when no hook decision is recorded. Otherwise each read boxes a new
       // HookDecisionRecord.
       const auto& hook = of<CommitResolutionData>(s).hook;
       if (!hook) Py_RETURN_NONE;
       return box_new(ClassId::HookDecisionRecord, *hook);
     },
     nullptr, nullptr, nullptr},
    {},
};
// Traverse, clear and box_gc_dealloc belong together with the holding flags in the spec below; a
// type that starts to hold a Python reference needs the whole set.
PyType_Slot g_resolution_slots[] = {
    {Py_tp_doc, const_cast<char*>("Receipt plus the decision provenance produced by hook resolution.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_gc_dealloc<CommitResolutionData>)},
    {Py_tp_traverse, reinterpret_cast<void*>(resolution_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(resolution_clear)},
    {Py_tp_getset, g_resolution_getset},
    {0, nullptr},
};
PyType_Spec g_resolution_spec = {"builtins.CommitResolution", sizeof(Boxed<CommitResolutionData>), 0,
                                 kSealedHoldingFlags, g_resolution_slots};

// RecoveryReport

const runtime::RecoveryReport& report(PyObject* s) { return of<runtime::RecoveryReport>(s); }

// Gives (id, path or None, reason) tuples. The path is optional because a conflict need not
// concern a single path.
PyObject* report_conflicts(PyObject* s, void*) {
  const auto& conflicts = report(s).conflicts;
  return py_list(conflicts.size(), [&](size_t i) -> PyObject* {
    const commit::RecoveryConflict& c = conflicts[i];
    PyObject* detail = c.path ? py_str(c.path->text()) : Py_NewRef(Py_None);
    // `N` hands each new reference to the tuple, so none is released here. If one of them is null,
    // the call returns nullptr with the error kept.
    return Py_BuildValue("(NNN)", py_hex(c.id), detail, py_str(c.reason));
  });
}

// Gives (transaction, path, place) tuples, where the place is the text stored for the kept node.
PyObject* report_kept_aside(PyObject* s, void*) {
  const auto& kept = report(s).kept_aside;
  return py_list(kept.size(), [&](size_t i) -> PyObject* {
    const commit::KeptNode& k = kept[i];
    return Py_BuildValue("(NNN)", py_hex(k.transaction), py_str(k.path.text()), py_str(k.place));
  });
}

// Gives pairs, not triples: the transaction and the path that changed after it was committed.
PyObject* report_changed_after_commit(PyObject* s, void*) {
  const auto& changed = report(s).changed_after_commit;
  return py_list(changed.size(), [&](size_t i) -> PyObject* {
    return Py_BuildValue("(NN)", py_hex(changed[i].transaction), py_str(changed[i].path.text()));
  });
}

// The counts are plain numbers, while the three list attributes are built anew on each access.
PyGetSetDef g_report_getset[] = {
    {"finalized_commits", [](PyObject* s, void*) { return py_u64(report(s).finalized_commits); }, nullptr, nullptr,
     nullptr},
    {"rolled_back", [](PyObject* s, void*) { return py_u64(report(s).rolled_back); }, nullptr, nullptr, nullptr},
    {"cleaned", [](PyObject* s, void*) { return py_u64(report(s).cleaned); }, nullptr, nullptr, nullptr},
    {"orphaned", [](PyObject* s, void*) { return py_u64(report(s).orphaned); }, nullptr, nullptr, nullptr},
    {"conflicts", report_conflicts, nullptr, nullptr, nullptr},
    {"kept_aside", report_kept_aside, nullptr, nullptr, nullptr},
    {"changed_after_commit", report_changed_after_commit, nullptr, nullptr, nullptr},
    {},
};
PyType_Slot g_report_slots[] = {
    {Py_tp_doc, const_cast<char*>("Python projection of startup/manual crash recovery.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<runtime::RecoveryReport>)},
    {Py_tp_getset, g_report_getset},
    {0, nullptr},
};
PyType_Spec g_report_spec = {"builtins.RecoveryReport", sizeof(Boxed<runtime::RecoveryReport>), 0, kSealedClassFlags,
                             g_report_slots};

}  // namespace

// Also called by preparation_event, so an event read from a preparation has the same Python type
// as one converted directly.
PyObject* request_event_to_python(const RequestEvent& event) { return box_new(ClassId::RequestEvent, event); }

// Takes the preparation by value and moves it in, because its owned event pointer cannot be
// copied.
PyObject* commit_preparation_to_python(runtime::CommitPreparation preparation) {
  return box_new(ClassId::CommitPreparation, std::move(preparation));
}

PyObject* recovery_report_to_python(const runtime::RecoveryReport& r) { return box_new(ClassId::RecoveryReport, r); }

// Moves the receipt reference into the new object, so the caller gives up its own and must not
// release it again.
PyObject* commit_resolution_to_python(CommitResolutionData resolution) {
  return box_new(ClassId::CommitResolution, std::move(resolution));
}

// Copies rather than moves out, so the Python object stays complete and can be read or passed in
// again. The caller must pass a CommitPreparation object.
runtime::CommitPreparation copy_preparation(PyObject* preparation) { return copy_of(of<Preparation>(preparation)); }
// Returns a reference into the decision object, so the caller has to keep that object alive while
// using it.
const HookDecisionData& hook_decision_of(PyObject* decision) { return of<HookDecisionData>(decision); }

// These functions lend out the static specs; the caller must not free them. A type made from a
// spec keeps pointing at its getter and method tables, which is why those are static too.
PyType_Spec* canonical_change_spec() { return &g_change_spec; }
PyType_Spec* effect_summary_spec() { return &g_effect_spec; }
PyType_Spec* review_content_spec() { return &g_content_spec; }
PyType_Spec* request_event_spec() { return &g_event_spec; }
PyType_Spec* commit_preparation_spec() { return &g_preparation_spec; }
PyType_Spec* hook_decision_spec() { return &g_decision_spec; }
PyType_Spec* hook_decision_record_spec() { return &g_record_spec; }
PyType_Spec* commit_resolution_spec() { return &g_resolution_spec; }
PyType_Spec* recovery_report_spec() { return &g_report_spec; }

}  // namespace jeq::binding
