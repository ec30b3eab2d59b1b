// The hook and recovery records and the evidence classes a hook sees. Each
// Python object boxes the native value it shows; attributes are built from
// it on every access.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>

#include "binding/py_ref.h"
#include "runtime/recovery_report.h"
#include "runtime/request_event.h"

namespace jeq::binding {

enum class Verdict : uint8_t { FollowPolicy = 0, Approve = 1, Review = 2, Reject = 3 };

struct HookDecisionData {
  Verdict verdict = Verdict::FollowPolicy;
  std::string text;
};

struct HookDecisionRecordData {
  vfs::Digest event_id{};
  vfs::Digest hook_id{};
  Verdict verdict = Verdict::FollowPolicy;
  std::string reason;
};

struct CommitResolutionData {
  PyRef receipt;
  std::optional<HookDecisionRecordData> hook;
};

PyObject* request_event_to_python(const runtime::RequestEvent& event);
PyObject* commit_preparation_to_python(runtime::CommitPreparation preparation);
PyObject* recovery_report_to_python(const runtime::RecoveryReport& report);
PyObject* commit_resolution_to_python(CommitResolutionData resolution);

// A deep copy of a CommitPreparation instance's native preparation.
runtime::CommitPreparation copy_preparation(PyObject* preparation);
const HookDecisionData& hook_decision_of(PyObject* decision);

}  // namespace jeq::binding
