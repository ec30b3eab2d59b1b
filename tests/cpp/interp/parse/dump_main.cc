// Test-only program: reads texts framed as "<byte count>\n<bytes>" from
// standard input and writes one line per text: "OK <dump>" or
// "ERR <start> <end> <message>". With --no-fstring-pos the ranges of
// f-string fields and format specs are left out.
#include <cstdio>
#include <cstring>
#include <string>

#include "dump.h"

int main(int argc, char** argv) {
  jeq::parse::testing::DumpOptions opts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-fstring-pos") == 0) opts.fstring_positions = false;
  }
  std::string text;
  for (;;) {
    unsigned long long size = 0;
    if (std::scanf("%llu", &size) != 1) break;
    if (std::getchar() != '\n') return 2;
    text.resize(size);
    if (size != 0 && std::fread(text.data(), 1, size, stdin) != size) return 2;
    auto r = jeq::parse::parse_module(text);
    std::string line;
    if (r.ok()) {
      line = "OK " + jeq::parse::testing::dump_module(*r.value(), text, opts);
    } else {
      const jeq::parse::SyntaxError& e = r.error();
      line = "ERR " + std::to_string(e.start) + " " + std::to_string(e.end) + " " + e.message;
      for (char& c : line) {
        if (c == '\n') c = ' ';
      }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
