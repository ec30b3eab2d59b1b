// The base64 and binascii codecs in the virtual machine next to CPython
// 3.12 over the same 64 MiB of random bytes.
#include <random>
#include <string>

#include "common/module_rows.h"

// An argument restricts the run to the rows whose name contains it.
int main(int argc, char** argv) {
  jeq::bench::ModuleRows rows = jeq::bench::ModuleRows::from_command_line(argc, argv);
  constexpr size_t kBytes = size_t{64} << 20;
  std::string data(kBytes, '\0');
  std::mt19937_64 rng(39);
  for (size_t i = 0; i < kBytes; i += 8) {
    const uint64_t w = rng();
    for (size_t k = 0; k < 8; ++k) data[i + k] = static_cast<char>(w >> (8 * k));
  }
  rows.input_names = {"D"};
  rows.inputs.push_back(jeq::interp::TeskObject::bytes(data));
  rows.python_inputs = "import random\nD = random.Random(39).randbytes(" + std::to_string(kBytes) + ")";

  const std::string imports = "import base64, binascii";
  const struct {
    const char* name;
    const char* encode;
    const char* decode;
    bool written_in_python;  // on CPython's side: seconds a run, so timed once
  } codecs[] = {
      {"b64", "base64.b64encode", "base64.b64decode", false},
      {"b16", "base64.b16encode", "base64.b16decode", false},
      {"hexlify", "binascii.hexlify", "binascii.unhexlify", false},
      {"b85", "base64.b85encode", "base64.b85decode", true},
      {"a85", "base64.a85encode", "base64.a85decode", true},
  };
  jeq::bench::ModuleRows::header();
  for (const auto& c : codecs) {
    rows.runs = c.written_in_python ? 1 : 3;
    rows.repeat = c.written_in_python ? 1 : 5;
    rows.row(std::string(c.name) + " encode 64 MiB", imports, std::string("r = ") + c.encode + "(D)", "1.5");
    rows.row(std::string(c.name) + " decode 64 MiB", imports + "\nE = " + c.encode + "(D)",
             std::string("r = ") + c.decode + "(E)", "1.5");
  }
  rows.runs = 3;
  rows.repeat = 5;
  rows.row("crc32 64 MiB", imports, "r = binascii.crc32(D)", "3.0");
  return 0;
}
