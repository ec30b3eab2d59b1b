// Test-only program: reads texts framed as "<byte count>\n<bytes>" from
// standard input and writes one line per text.
//   default          "OK <dump>" or "ERR <start> <end> <message>"
//   --roundtrip      "OK <count>" when every expression of the text, rendered
//                    by the source generator, parses back to an equal tree;
//                    else "MISMATCH <source> => <rendered>" (or the error)
//   --no-fstring-pos leave out the ranges of f-string fields and format specs
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dump.h"
#include "interp/parse/tree.h"
#include "interp/parse/unparse.h"

namespace {

using namespace jeq::parse;

std::string one_line(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// Every expression that sits directly under a statement or a pattern.
std::string roundtrip(const ParseResult& r, std::string_view text) {
  testing::DumpOptions plain;
  plain.positions = false;
  std::vector<NodeRef> stack, kids;
  for (Stmt* s : r.body) stack.push_back(NodeRef{NodeRef::kStmt, s});
  size_t count = 0;
  while (!stack.empty()) {
    NodeRef n = stack.back();
    stack.pop_back();
    kids.clear();
    node_children(n, &kids);
    for (const NodeRef& k : kids) {
      if (k.type != NodeRef::kExpr) {
        stack.push_back(k);
        continue;
      }
      const Expr* e = static_cast<const Expr*>(k.node);
      if (e->kind == ExprKind::Starred) e = static_cast<const UnaryExpr*>(e)->value;
      std::string rendered = unparse_expr(e);
      auto again = parse_expression(rendered);
      std::string want = testing::dump_expr(e, text, plain);
      std::string got =
          again.ok() ? testing::dump_expr(again.value()->expr, rendered, plain) : "ERR " + again.error().message;
      ++count;
      if (want != got) {
        return "MISMATCH " + one_line(std::string(text.substr(e->start, e->end - e->start))) + " => " +
               one_line(rendered) + " :: " + one_line(got);
      }
    }
  }
  return "OK " + std::to_string(count);
}

}  // namespace

int main(int argc, char** argv) {
  testing::DumpOptions opts;
  bool round = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-fstring-pos") == 0) opts.fstring_positions = false;
    if (std::strcmp(argv[i], "--roundtrip") == 0) round = true;
  }
  std::string text;
  for (;;) {
    unsigned long long size = 0;
    if (std::scanf("%llu", &size) != 1) break;
    if (std::getchar() != '\n') return 2;
    text.resize(size);
    if (size != 0 && std::fread(text.data(), 1, size, stdin) != size) return 2;
    auto r = parse_module(text);
    std::string line;
    if (!r.ok()) {
      const SyntaxError& e = r.error();
      line = "ERR " + std::to_string(e.start) + " " + std::to_string(e.end) + " " + e.message;
    } else if (round) {
      line = roundtrip(*r.value(), text);
    } else {
      line = "OK " + testing::dump_module(*r.value(), text, opts);
    }
    line = one_line(line) + '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
