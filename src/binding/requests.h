// RunRequest and ExecutionBudget: immutable value objects that describe one
// run. The binding checks types only; every cap reaches the native run as
// it was given, and the native run enforces it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/bridge/engine_config.h"
#include "runtime/runtime.h"

namespace jeq::binding {

// The thirteen caps in their declared order, max_duration_ms second.
struct Budget {
  static constexpr int kCount = 13;
  std::array<uint64_t, kCount> caps{1048576, 1000,  512,    268435456, 10000,   67108864, 67108864,
                                    4194304, 16384, 100000, 1048576,   1048576, 262144};
  engine::EngineBudget to_engine() const;
};

struct Request {
  std::string code;
  std::optional<std::string> intent;
  Budget budget;
  // The Python members' values are these enums' values.
  runtime::RunMode mode = runtime::RunMode::Preview;
  runtime::ReceiptDetail detail = runtime::ReceiptDetail::Compact;

  // The native run request; it borrows this request's texts.
  runtime::RunRequest to_native() const;
};

// The caps of an ExecutionBudget instance.
const Budget& budget_of(PyObject* budget);
const Request& request_of(PyObject* request);

}  // namespace jeq::binding
