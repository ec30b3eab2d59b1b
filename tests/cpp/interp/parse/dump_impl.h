// The dump writer shared by the two halves of the dump (expressions and
// statements). Test code only.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dump.h"
#include "interp/parse/token.h"
#include "interp/parse/unicode_hooks.h"

namespace jeq::parse::testing::detail {

// Provides the writer that both halves of the dump append to. Small helpers emit node names,
// fields, literals and lists into `out`, while `expr` and `stmt` walk the tree and call them. A
// node is written by `open`, its fields, `close` and then, where it has a range, `pos`. Commas
// depend on the one flag `first_`, which all nesting levels share.
extern const char* const kBinOps[13];

// Holds only a view of the source, so that text must outlive the writer.
class Dumper {
 public:
  Dumper(std::string_view src, DumpOptions opts) : src_(src), opts_(opts) {}
  std::string out;

  void body(Body b) {
    out += '[';
    for (uint32_t i = 0; i < b.size(); ++i) {
      if (i) out += ',';
      stmt(b[i]);
    }
    out += ']';
  }

  void expr(const Expr* e, bool with_pos = true);
  void stmt(const Stmt* s);

 private:
  std::string_view src_;
  DumpOptions opts_;
  bool first_ = true;  // no field written yet in the current node

  void pos(uint32_t s, uint32_t e) {
    if (opts_.positions) out += "@" + std::to_string(s) + ":" + std::to_string(e);
  }
  // The outer node's `first_` is not saved here; whoever nests a node must restore it afterwards.
  void open(const char* name) {
    out += name;
    out += '{';
    first_ = true;
  }
  void field(const char* name) {
    if (!first_) out += ',';
    first_ = false;
    out += name;
    out += '=';
  }
  void close() { out += '}'; }

  void str(std::string_view s) {
    out += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
      uint32_t cp;
      int len = utf8_decode(p + i, &cp);
      if (cp >= 0x20 && cp < 0x7f && cp != '"' && cp != '\\') {
        out += static_cast<char>(cp);
      } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
        out += buf;
      }
      i += static_cast<size_t>(len);
    }
    out += '"';
  }
  void bytes(std::string_view s) {
    out += "b\"";
    for (unsigned char c : s) {
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      }
    }
    out += '"';
  }
  void integer(int64_t v) { out += "int:" + std::to_string(v); }
  // Writing the bits makes the comparison exact: 1.5 is 3ff8000000000000, and -0.0 differs from
  // 0.0.
  void float_bits(const char* tag, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s:%016" PRIx64, tag, bits);
    out += buf;
  }
  void constant_start() { open("Constant"); }

  void opt_expr(const char* name, const Expr* e) {
    if (e == nullptr) return;
    field(name);
    // An empty child such as List{} would leave `first_` true and swallow the comma before the
    // next field.
    bool saved = first_;
    expr(e);
    first_ = saved;
  }
  void expr_list(const char* name, Span<Expr*> list, bool keep_nulls = false) {
    if (list.empty()) return;
    field(name);
    out += '[';
    for (uint32_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      if (list[i] == nullptr) {
        // Without `keep_nulls` a null leaves an empty slot, but its comma is still written.
        out += keep_nulls ? "None" : "";
      } else {
        expr(list[i]);
      }
    }
    out += ']';
    first_ = false;
  }
  void body_field(const char* name, Body b) {
    if (b.empty()) return;
    field(name);
    body(b);
    // `body` writes statements without restoring the flag, so it is cleared here.
    first_ = false;
  }
  void name_field(const char* name, std::string_view v) {
    if (v.empty()) return;
    field(name);
    str(v);
  }

  void arguments(const Arguments* a);
  void arg(const Arg& a);
  void keywords(const char* name, Span<Keyword> ks);
  void joined(const StrExpr* s, bool with_pos);
  void elements(Span<FElement> els, std::vector<const FElement*>* flat);
  void values_of(const std::vector<std::pair<std::string, const FField*>>& parts, bool tstring);
  void field_node(const FField* f, bool tstring);
  void collect(Span<FElement> els, std::vector<std::pair<std::string, const FField*>>* parts);
  void pattern(const Pattern* p);
  void type_params(Span<TypeParam> tps);
  void if_chain(const IfStmt* s);
};

}  // namespace jeq::parse::testing::detail
