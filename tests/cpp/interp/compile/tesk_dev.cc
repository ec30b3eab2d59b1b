// tesk-dev: developer commands over the front end. `tesk-dev dis FILE`
// compiles a program and prints the disassembly of every code object.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "interp/compile/program.h"

namespace {

int usage() {
  std::cerr << "usage: tesk-dev dis FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "dis") return usage();
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "tesk-dev: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto program = jeq::interp::CompiledProgram::compile(text.str(), argv[2], {});
  if (!program.ok()) {
    const auto& e = program.error();
    std::string report;
    for (const auto& frame : e.traceback) jeq::interp::write_traceback_frame(frame, report);
    std::cerr << report << jeq::interp::exc_type_name(e.exc_type) << ": " << e.message.value_or("") << "\n";
    return 1;
  }
  std::cout << jeq::interp::disassemble_program(*program);
  return 0;
}
