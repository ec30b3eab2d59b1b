// Hand-assembled module code for handlers that compiled programs reach only
// through later features, and for broken bytecode: a CodeBuilder over the
// interns of an empty compiled program whose module code is then replaced.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "interp/builtins/builtins.h"
#include "interp/compile/builder.h"
#include "interp/compile/program.h"
#include "interp/heap/test_util.h"
#include "interp/modules/modules.h"
#include "interp/vm/vm.h"

namespace jeq::interp::testing {

class Assembler {
 public:
  // Module code with `globals` global slots named g0, g1, ... and `locals`
  // local slots of the module frame.
  explicit Assembler(uint16_t globals = 0, uint16_t locals = 0) {
    auto p = CompiledProgram::compile("", "asm.py", {});
    if (!p.ok()) ADD_FAILURE() << "empty program did not compile";
    program_ = std::make_unique<CompiledProgram>(std::move(*p));
    for (uint16_t i = 0; i < globals; ++i) global_names_.push_back(name("g" + std::to_string(i)));
    builder_ = std::make_unique<CodeBuilder>(program_->interns, locals, true);
    builder_->set_location(CodeRange{});
    globals_ = globals;
  }

  StringId name(const std::string& text) { return program_->interns.intern_str(text); }
  CodeBuilder& b() { return *builder_; }
  Assembler& op(Opcode o, Operand operand = Operand::none()) {
    auto r = builder_->emit(o, operand);
    if (!r.ok()) ADD_FAILURE() << "emit failed: " << r.error().message;
    return *this;
  }

  // The program with the assembled code as its module code.
  std::unique_ptr<CompiledProgram> finish() {
    if (!global_names_.empty()) builder_->set_local_names(global_names_);
    Code code = std::move(*builder_).finish();
    return with_code(std::move(code));
  }
  // The program with raw bytes as its module code.
  std::unique_ptr<CompiledProgram> raw(std::vector<uint8_t> bytes, std::vector<Value> constants = {}) {
    Code code;
    code.bytecode = std::move(bytes);
    code.constants = std::move(constants);
    return with_code(std::move(code));
  }

 private:
  std::unique_ptr<CompiledProgram> with_code(Code code) {
    program_->module_code = std::make_shared<const Code>(std::move(code));
    program_->global_count = globals_;
    return std::move(program_);
  }

  std::unique_ptr<CompiledProgram> program_;
  std::unique_ptr<CodeBuilder> builder_;
  std::vector<StringId> global_names_;
  uint16_t globals_ = 0;
};

// A machine over an assembled program, with the heap it runs on.
struct AsmRun {
  explicit AsmRun(std::unique_ptr<CompiledProgram> p, ResourceTracker tracker = {})
      : program(std::move(p)), heap(std::make_unique<Heap>(tracker)) {
    install_builtins();
    install_modules();
    vm = std::make_unique<Vm>(*program, *heap, testing::values(*heap, std::vector<Value>(program->global_count)));
  }
  ~AsmRun() { vm.reset(); }

  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Heap> heap;
  std::unique_ptr<Vm> vm;
};

}  // namespace jeq::interp::testing
