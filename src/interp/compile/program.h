// The front end as its callers see it: program text in, a runnable
// CompiledProgram (or the exception report of the first error) out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "interp/compile/builder.h"
#include "interp/compile/code.h"
#include "interp/compile/function.h"
#include "interp/prepare/names.h"
#include "interp/value/interns.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

inline constexpr uint32_t kAssertReprLimit = 120;
// Positions are 32-bit byte offsets, so a text must be shorter than 2^32 bytes.
inline constexpr uint64_t kMaxProgramBytes = 4294967295u;

struct CompiledProgram {
  NamespaceMap module_namespace;  // input names first, in the order given
  Interns interns;
  FunctionTable functions;
  std::string source;
  std::shared_ptr<const Code> module_code;
  uint32_t global_count = 0;
  uint32_t assert_repr_limit = kAssertReprLimit;

  // Checks the input names, parses, reserves the input slots, runs scope
  // analysis, makes a final expression statement the module's value and
  // compiles everything. Nothing of a failed compilation survives.
  static Result<CompiledProgram, TeskException> compile(std::string text, std::string_view script_name,
                                                        std::vector<std::string> input_names);
};

// The refusal of a text too long for 32-bit offsets, or none.
std::optional<TeskException> check_program_size(uint64_t length);

// Compiles prepared module statements over the global slot names. On
// failure the function table is cut back to its length on entry.
Result<Code, CompileError> compile_module(const Body& statements, const Interns& interns,
                                          const std::vector<StringId>& global_names, FunctionTable& functions);

// The whole program as text: the module code, then every function of the
// table with its record and code.
std::string disassemble_program(const CompiledProgram& program);

}  // namespace jeq::interp
