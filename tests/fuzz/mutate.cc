/*
 * Makes test programs by damaging known ones. next() copies a random seed and has step() edit it
 * one to four times, cutting the text to size after each edit; step() splits the text into rough
 * tokens, draws one kind of edit, changes the text in place and returns a phrase that next() adds
 * to the origin. The edits take their material from the tables below or from other seeds. The
 * choices come from below(), so adding, dropping or reordering a draw or a table entry changes
 * which program a given seed number yields.
 */
#include "mutate.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace jeq::fuzz {
namespace {

// Pieces of syntax inserted between tokens: brackets, operators, keywords,
// string and number prefixes, escapes, indentation and line breaks.
constexpr std::string_view kFragments[] = {
    "(",
    ")",
    "[",
    "]",
    "{",
    "}",
    ":",
    ",",
    ";",
    ".",
    "*",
    "**",
    "=",
    ":=",
    "->",
    "@",
    "-",
    "~",
    "%",
    "//",
    "<<",
    "lambda ",
    "lambda *a, **k: ",
    " if ",
    " else ",
    " for x in ",
    " in ",
    " not ",
    " is ",
    " and ",
    " or ",
    "await ",
    "yield ",
    "yield from ",
    "async ",
    "def f(a, /, b=1, *c, d, **e): ",
    "class C(object): ",
    "return ",
    "del ",
    "global x; ",
    "nonlocal x; ",
    "import os; ",
    "from os import path; ",
    "import sys as s; ",
    "try:\n    pass\n",
    "except* ValueError:\n",
    "finally:\n",
    "with f() as (a, b): ",
    "match x:\n    case 1: pass\n",
    "\\\n",
    "\n",
    "\t",
    "    ",
    "\r",
    "\f",
    "#",
    "'",
    "\"",
    "'''",
    "\"\"\"",
    "f'{",
    "}'",
    "f'{x!r:>{w}}'",
    "f'{x=}'",
    "b'\\xff'",
    "r'\\'",
    "u'\\N{BULLET}'",
    "'\\777'",
    "...",
    "None",
    "True",
    "__class__",
    "super()",
    "*a, b = ",
    "x[::-1]",
    "x[1:2] = ",
    "0x",
    "0b2",
    "1_000",
    "1e",
    "1j",
    "09",
    "\xff",
    "\xc3(",
    std::string_view("\0", 1),
    "\xe2\x80\xa8",
    "@dataclass\n",
    "print(*x, **y)",
    "**{}",
    "(*x,)",
    "{**x}",
    "[*x]",
    "x.__dict__",
    "type(x)(x)",
    "iter(x)",
    "next(x)",
    "!ls",
    "%time ",
    " ? ",
    "$",
    "`",
};

// Whole statements inserted at the start of a line, at its indentation.
constexpr std::string_view kStatements[] = {
    "x = [x := 1 for x in range(3)]",
    "x = [y := 1 for x in range(3)]",
    "del x",
    "global x",
    "nonlocal x",
    "x = yield",
    "return",
    "break",
    "continue",
    "raise",
    "raise ValueError('v') from None",
    "assert False, 'a'",
    "import json, math, itertools, functools, collections, re, datetime, os, sys, pathlib",
    "from collections import namedtuple, deque, Counter, defaultdict",
    "from dataclasses import dataclass, field",
    "from itertools import *",
    "import unknown_module",
    "x = iter([])\nnext(x)",
    "x = {}\nx[x] = 1",
    "x = []\nx.append(x)\nprint(x, str(x), repr(x), x == x)",
    "x = {}\nx['k'] = x\nprint(x)",
    "class A:\n    def __eq__(self, o):\n        return self is o\n    def __hash__(self):\n        return 1\n{A(), "
    "A()}",
    "class B:\n    def __repr__(self):\n        return repr(self)\nrepr(B())",
    "class D:\n    def __len__(self):\n        return -1\nlen(D())",
    "class E:\n    def __iter__(self):\n        return self\n    def __next__(self):\n        raise "
    "StopIteration\nlist(E())",
    "def g():\n    return g()\ng()",
    "async def h():\n    await h()\nimport asyncio\nasyncio.run(h())",
    "import asyncio\nasync def k(n):\n    return n\nasyncio.run(asyncio.gather(*[k(i) for i in range(100)]))",
    "x = sorted([3, 1, 2], key=lambda v: [][v])",
    "x = '%s %d %r' % ('a', 1)",
    "x = '{0}{1}{0}'.format(1)",
    "x = f'{1:{2}{3}}'",
    "x = format(1.5, '>+#0,.3%')",
    "x = int('1' * 5000)",
    "x = str(10 ** 5000)",
    "x = 2 ** 100000",
    "x = 'a' * (1 << 62)",
    "x = [0] * (2 ** 40)",
    "x = bytes(10 ** 12)",
    "x = range(2 ** 63)[-1]",
    "x = list(range(10 ** 9))",
    "x = '%' * 10000 % ()",
    "import json\nx = json.loads('[' * 100000 + ']' * 100000)",
    "import json\nx = json.dumps([[[[[[[[]]]]]]]] * 3, indent=2)",
    "import re\nx = re.compile('(a*)*b').match('a' * 40)",
    "import re\nx = re.sub('(' * 500 + ')' * 500, '', 'x')",
    "import datetime\nx = datetime.datetime.strptime('2024', '%Y') - datetime.timedelta(days=10 ** 9)",
    "import math\nx = math.factorial(100000)",
    "import itertools\nx = list(itertools.product(range(10), repeat=9))",
    "from functools import reduce\nx = reduce(lambda a, b: [a, b], range(100000))",
    "open('notes.txt', 'r+')",
    "open('new.txt', 'w').write('x' * 100)",
    "jeq_write('a/b/c.txt', 'x')\njeq_copy('a', 'b')\njeq_remove('b')",
    "jeq_glob('**/*' * 50)",
    "import os\nx = [os.listdir(p) for p in ('.', 'a', 'empty', 'dirlink', 'loop')]",
    "from pathlib import Path\nx = [(p.name, p.is_file(), p.is_symlink(), p.stat().st_size) for p in "
    "Path('.').iterdir()]",
    "from pathlib import Path\nx = [Path(p).read_bytes() for p in ('bin.dat', 'link', 'dangling', 'loop', 'empty')]",
    "x = [open(p).read() for p in ('bin.dat', 'crlf.txt', 'bom.txt', 'spaced name \u00fc.txt', 'a/b/c/d.txt')]",
    "x = open('big.txt', 'rb').read(10 ** 9)",
    "x = (jeq_read('data.json'), jeq_list('.'), jeq_search('x'), jeq_glob('**/*.txt'), jeq_read('.env'))",
    "x = jeq_patch('notes.txt', '--- a\n+++ b\n@@ -1 +1 @@\n-a\n+z\n')",
    "jeq_move('a', 'a/b/e')",
    "jeq_copy('dirlink', 'copy')",
    "import json\nx = json.loads(open('data.json').read())",
    "from pathlib import Path\nx = Path('loop').resolve()",
    "from pathlib import Path\nPath('a/b').rename('z')\nPath('new/dir').mkdir(parents=True)",
    "import os\nx = (os.getenv('HOME'), os.environ, os.getcwd())",
};

// Names swapped in for other names: builtins, modules, dunders, tools.
constexpr std::string_view kNames[] = {
    "len",    "print", "int",       "str",  "bytes",   "list",    "dict",       "set",        "tuple",     "type",
    "object", "super", "iter",      "next", "getattr", "setattr", "isinstance", "open",       "sorted",    "map",
    "zip",    "range", "enumerate", "repr", "hash",    "id",      "__init__",   "__class__",  "__dict__",  "__name__",
    "self",   "sys",   "os",        "json", "re",      "math",    "jeq_read",   "jeq_search", "jeq_patch", "Exception",
};

// Numbers swapped in for other numbers.
constexpr std::string_view kNumbers[] = {
    "0",     "-1",     "1",       "2",     "255",   "256",  "65536",        "2**31", "2**63", "-2**63 - 1",
    "2**64", "10**18", "10**100", "1e308", "1e309", "-0.0", "float('nan')", "1j",    "0.1",   "True",
};

// Expressions wrapped around an operand, `depth` times: a prefix, the
// operand, and a suffix, each repeated.
struct Wrap {
  // Either half may be empty. A lone prefix stacks up operators, as "-" three times around x gives
  // ---x; a lone suffix chains trailers, as ".a" gives x.a.a.a.
  std::string_view prefix;
  std::string_view suffix;
};
// Both halves are repeated equally often, so bracket pairs stay balanced at any depth: {"{1: ",
// "}"} twice around x gives {1: {1: x}}.
constexpr Wrap kWraps[] = {
    {"(", ")"},     {"[", "]"},       {"{1: ", "}"},         {"-", ""},    {"not ", ""},         {"lambda: ", ""},
    {"f(", ")"},    {"", ".a"},       {"", "[0]"},           {"", " + 1"}, {"1 if x else ", ""}, {"f'{", "}'"},
    {"await ", ""}, {"(yield ", ")"}, {"[x for x in ", "]"}, {"(*", ",)"}, {"{'k': ", "}"},      {"", "()"},
};

// Block openers nested `depth` deep around a body.
constexpr std::string_view kBlocks[] = {
    "if x:", "for i in range(2):", "while x:", "def f():", "class C:", "with f():", "try:", "async def g():", "else:",
};

// Deep data built at run time, then an operation on it.
constexpr std::string_view kDataBuilders[] = {
    "d = [d]",
    "d = (d,)",
    "d = {'k': d}",
    "d = {1: d, 2: [d]}",
    "d = frozenset([(d,)]) if isinstance(d, (int, tuple)) else [d]",
    "d = [d, d]",
    "d = lambda d=d: d",
    "d = iter([d])",
};
// Placed unindented after the loop that built d, so unlike a builder an entry may span several
// lines.
constexpr std::string_view kDataUses[] = {
    "repr(d)",
    "str(d)",
    "d == d",
    "hash(d)",
    "len(repr(d))",
    "f'{d}'",
    "d < d",
    "sorted([d, d])",
    "list(d)",
    "import json\njson.dumps(d)",
    "import copy\ncopy.deepcopy(d)",
    "d in [d]",
    "print(d)",
    "d",
    "import functools\nfunctools.reduce(lambda a, b: a, d)",
    "{d: 1}",
};

// Bytes from 0x80 up count as letters, which keeps a UTF-8 name in one token. The parameter is
// unsigned because isalpha is undefined for negative values other than EOF.
bool name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool name_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Reserves the whole size first, since n can be 100000. With n of 0 the result is empty.
std::string repeat(std::string_view s, uint64_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (uint64_t i = 0; i < n; ++i) out += s;
  return out;
}

// The start of the line holding `pos`, and its indentation.
size_t line_start(const std::string& text, size_t pos) {
  // The search starts before pos, so a newline at pos still belongs to the line it ends: in
  // "a\nb", position 1 gives 0 and position 2 gives 2. Position 0 is handled apart because pos - 1
  // would wrap around.
  const size_t nl = pos == 0 ? std::string::npos : text.rfind('\n', pos - 1);
  return nl == std::string::npos ? 0 : nl + 1;
}
std::string indentation_at(const std::string& text, size_t start) {
  size_t end = start;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  return text.substr(start, end - start);
}

// Each line of `block` indented by `indent`.
std::string indented(std::string_view block, const std::string& indent) {
  // Indentation follows each newline, so a block should not end in one; the entries of kStatements
  // do not, and the caller adds the last newline.
  std::string out = indent;
  for (char c : block) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

// The line starts of a text: offsets of every line's first byte.
std::vector<size_t> line_starts(const std::string& text) {
  // There is at least one start, even for an empty text, so callers may draw an index without a
  // check. A newline at the very end opens no further line: "a\nb\n" gives 0 and 2.
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && i + 1 < text.size()) starts.push_back(i + 1);
  }
  return starts;
}

// One past the line's newline, so the span from start to here includes it; a last line without one
// ends with the text.
size_t line_end(const std::string& text, size_t start) {
  const size_t nl = text.find('\n', start);
  return nl == std::string::npos ? text.size() : nl + 1;
}

}  // namespace

// A lexer that accepts any bytes: each branch moves i forward, so it ends on broken programs too.
// Spans come in text order and do not overlap; blanks and comments get none. The kinds are 'l' for
// a newline, '0' for a number, 's' for a string, 'n' for a name and 'o' for anything else.
std::vector<Span> rough_tokens(const std::string& t) {
  std::vector<Span> out;
  size_t i = 0;
  while (i < t.size()) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
      ++i;
    } else if (c == '#') {
      while (i < t.size() && t[i] != '\n') ++i;
    } else if (c == '\n') {
      // A newline is a token of its own, so the token edits can also delete, copy or swap line
      // breaks.
      out.push_back({i, i + 1, 'l'});
      ++i;
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1])))) {
      // Takes letters, digits and dots greedily: 0x1F and 1.2.3 are one token each, while 1e-5
      // becomes 1e, - and 5.
      size_t j = i + 1;
      while (j < t.size() && (name_char(static_cast<unsigned char>(t[j])) || t[j] == '.')) ++j;
      out.push_back({i, j, '0'});
      i = j;
    } else if (c == '\'' || c == '"' ||
               (name_start(c) && i + 1 < t.size() && (t[i + 1] == '\'' || t[i + 1] == '"') && c < 0x80)) {
      // The condition above guarantees a quote at i or i + 1, so this stops inside the text. Only
      // a one-letter prefix joins its string; in rb'x' the rb becomes a name token.
      size_t j = i;
      while (j < t.size() && t[j] != '\'' && t[j] != '"') ++j;
      const char q = t[j];
      // An empty string '' is not taken for a triple quote, because the third character must match
      // as well.
      const bool triple = j + 2 < t.size() && t[j + 1] == q && t[j + 2] == q;
      j += triple ? 3 : 1;
      while (j < t.size()) {
        if (t[j] == '\\') {
          // Skips the escaped character, so an escaped quote does not close the string. This may
          // step past the end, which the min below corrects.
          j += 2;
        } else if (triple ? t.compare(j, 3, std::string(3, q)) == 0 : t[j] == q) {
          j += triple ? 3 : 1;
          break;
        } else if (!triple && t[j] == '\n') {
          // An unclosed one-line string stops before the newline, so the lines after it are still
          // split into tokens. An unclosed triple-quoted one runs to the end of the text.
          break;
        } else {
          ++j;
        }
      }
      j = std::min(j, t.size());
      out.push_back({i, j, 's'});
      i = j;
    } else if (name_start(c)) {
      size_t j = i + 1;
      while (j < t.size() && name_char(static_cast<unsigned char>(t[j]))) ++j;
      out.push_back({i, j, 'n'});
      i = j;
    } else {
      // The first match wins, so a longer operator must stand before its own prefix: with ** ahead
      // of **=, the latter would split in two.
      static constexpr std::string_view kLong[] = {"**=", "//=", ">>=", "<<=", "...", "->", ":=", "**",
                                                   "//",  "==",  "!=",  "<=",  ">=",  "<<", ">>", "+=",
                                                   "-=",  "*=",  "/=",  "%=",  "&=",  "|=", "^=", "@="};
      // A byte that starts none of these, control bytes included, becomes a token of length one.
      size_t len = 1;
      for (std::string_view op : kLong) {
        if (t.compare(i, op.size(), op) == 0) {
          len = op.size();
          break;
        }
      }
      out.push_back({i, i + len, 'o'});
      i += len;
    }
  }
  return out;
}

// Picks a nesting depth, each of the ten equally likely, so shallow programs come up as well as
// extreme ones.
uint64_t Mutator::depth() {
  static constexpr uint64_t kDepths[] = {8, 30, 100, 200, 201, 256, 1000, 3000, 20000, 100000};
  return kDepths[below(std::size(kDepths))];
}

uint64_t Mutator::huge() {
  // The smallest size is 640, so the n - 1, n / 4 and n / 8 used for huge literals stay above
  // zero.
  static constexpr uint64_t kSizes[] = {640, 4300, 4301, 10000, 65536, 100000, 300000};
  return kSizes[below(std::size(kSizes))];
}

std::string Mutator::next(std::string& origin) {
  // seeds_ must not be empty. The text is copied on the next line because the edits work in place
  // and the seeds serve later mutants.
  const Seed& seed = seeds_[below(seeds_.size())];
  std::string text = seed.text;
  origin = seed.origin;
  const uint64_t steps = 1 + below(4);
  for (uint64_t i = 0; i < steps; ++i) {
    // The origin ends up as the seed's own, then for example ": token deleted, bit flipped", in
    // the order the edits ran.
    origin += i == 0 ? ": " : ", ";
    origin += step(text);
    // Cut after every step and not just at the end, so that the next step never has to tokenize
    // more than kMaxBytes. The cut may fall inside a token or a character.
    if (text.size() > kMaxBytes) text.resize(kMaxBytes);
  }
  return text;
}

// Returns the name of the edit drawn, even when it found nothing to work on: "number replaced" on
// a text without numbers leaves it as it was. The spans are offsets into the text as it was on
// entry, so a case must finish using them before it changes anything in front of them.
const char* Mutator::step(std::string& text) {
  const std::vector<Span> tokens = rough_tokens(text);
  auto any_token = [&](char kind) -> const Span* {
    // Kind 0 matches every token. The result is null when none matches, and otherwise points into
    // tokens, which lives until step returns.
    std::vector<const Span*> of_kind;
    for (const Span& s : tokens) {
      if (kind == 0 || s.kind == kind) of_kind.push_back(&s);
    }
    return of_kind.empty() ? nullptr : of_kind[below(of_kind.size())];
  };
  // The + 1 allows the end of the text as a place to insert and keeps the range above zero for an
  // empty text.
  const size_t at = below(text.size() + 1);
  // Cases 9 to 11 share one body, so line edits are three times as likely as each other kind; 18
  // falls to the default.
  switch (below(19)) {
    case 0: {
      // The count may reach past the end; erase stops there.
      if (!text.empty()) text.erase(below(text.size()), 1 + below(16));
      return "bytes deleted";
    }
    case 1: {
      std::string bytes;
      for (uint64_t n = 1 + below(8); n > 0; --n) {
        // One byte in four is drawn from all 256 values, the others from printable ASCII, 32 to
        // 126.
        bytes += static_cast<char>(below(4) == 0 ? below(256) : 32 + below(95));
      }
      text.insert(at, bytes);
      return "bytes inserted";
    }
    case 2: {
      if (!text.empty()) text[below(text.size())] ^= static_cast<char>(1u << below(8));
      return "bit flipped";
    }
    case 3: {
      // The length is a multiple of the token's own, so the cut can run into what follows: a
      // 4-byte name with factor 3 takes 12 bytes from its start.
      if (const Span* s = any_token(0)) text.erase(s->begin, (s->end - s->begin) * (1 + below(3)));
      return "token deleted";
    }
    case 4: {
      if (const Span* s = any_token(0)) {
        const std::string piece = text.substr(s->begin, s->end - s->begin);
        const Span* to = any_token(0);
        // The space keeps the copy apart from the token it lands before: "if" copied before "x"
        // gives "if x".
        text.insert(to ? to->begin : at, piece + " ");
      }
      return "token copied";
    }
    case 5: {
      const Span* a = any_token(0);
      const Span* b = any_token(0);
      // The two draws may hit the same token or come in reverse order; then nothing is swapped.
      if (a && b && a->end <= b->begin) {
        const std::string x = text.substr(a->begin, a->end - a->begin);
        const std::string y = text.substr(b->begin, b->end - b->begin);
        // The later token goes first, so the earlier one's offsets still hold: "a + bcd" becomes
        // "a + a" and then "bcd + a".
        text.replace(b->begin, y.size(), x);
        text.replace(a->begin, x.size(), y);
      }
      return "tokens swapped";
    }
    case 6: {
      const Span* s = any_token(0);
      // No space is added, so a fragment may fuse with the token beside it into a new one.
      text.insert(s ? (below(2) ? s->begin : s->end) : at, kFragments[below(std::size(kFragments))]);
      return "fragment inserted";
    }
    case 7: {
      if (const Span* s = any_token('n')) {
        std::string name;
        if (below(3) == 0) {
          // Cannot be null, since s already is a name; it may be the same token, which leaves the
          // text unchanged.
          const Span* other = any_token('n');
          name = text.substr(other->begin, other->end - other->begin);
        } else {
          name = kNames[below(std::size(kNames))];
        }
        text.replace(s->begin, s->end - s->begin, name);
      }
      return "name replaced";
    }
    case 8: {
      if (const Span* s = any_token('0'))
        text.replace(s->begin, s->end - s->begin, kNumbers[below(std::size(kNumbers))]);
      return "number replaced";
    }
    case 9:
    case 10:
    case 11: {
      const std::vector<size_t> starts = line_starts(text);
      const size_t a = starts[below(starts.size())];
      const std::string line = text.substr(a, line_end(text, a) - a);
      const bool ends = !line.empty() && line.back() == '\n';
      const uint64_t op = below(3);
      if (op == 0) {
        text.erase(a, line.size());
        return "line deleted";
      }
      if (op == 1) {
        // A last line without a newline gets one, or the copy would run into the original: "a\nb"
        // becomes "a\nb\nb".
        text.insert(a, ends ? line : line + "\n");
        return "line copied";
      }
      const size_t b = starts[below(starts.size())];
      // Only a later line is swapped with an earlier one, and it is replaced first so that offset
      // a stays valid.
      if (b > a) {
        const std::string other = text.substr(b, line_end(text, b) - b);
        const bool other_ends = !other.empty() && other.back() == '\n';
        text.replace(b, other.size(), ends || !other_ends ? line : line + "\n");
        // Only the text's last line can lack a newline. It gets one when it moves up, so that it
        // does not join the next line: "a\nb" becomes "b\na\n".
        text.replace(a, line.size(), other_ends || !ends ? other : other + "\n");
      }
      return "lines swapped";
    }
    case 12: {
      const std::vector<size_t> starts = line_starts(text);
      const size_t a = starts[below(starts.size())];
      if (below(2) && a < text.size() && (text[a] == ' ' || text[a] == '\t')) {
        // Removes one to four bytes without checking that they are all blanks, so a line indented
        // by one space may lose up to three bytes of code.
        text.erase(a, 1 + below(4));
      } else {
        // A tab one time in four, else one to eight spaces, which gives mixed and uneven
        // indentation.
        text.insert(a, below(4) == 0 ? "\t" : std::string(1 + below(8), ' '));
      }
      return "line re-indented";
    }
    case 13: {
      // A run of lines from another seed, at a line start, at its indentation.
      const std::string& other = seeds_[below(seeds_.size())].text;
      const std::vector<size_t> from = line_starts(other);
      const size_t first = below(from.size());
      // One past the last line taken: 1 to 12 lines, fewer when the other seed ends sooner.
      const size_t last = std::min(from.size(), first + 1 + below(12));
      const size_t end = last < from.size() ? from[last] : other.size();
      std::string piece = other.substr(from[first], end - from[first]);
      // Closes the piece so that it does not join the line it is put before.
      if (piece.empty() || piece.back() != '\n') piece += '\n';
      if (below(2)) {
        text.insert(line_start(text, at), piece);
      } else {
        text = text.substr(0, line_start(text, at)) + piece;  // a prefix of this seed, the rest of another
        // other refers to the seed and not to text, so the assignment above leaves it whole. The
        // same seed may be drawn for both.
        text += other.substr(end);
      }
      return "spliced";
    }
    case 14: {
      const Wrap& w = kWraps[below(std::size(kWraps))];
      const uint64_t n = depth();
      // Three times in four a name or number already in the program is wrapped. Otherwise, or when
      // there is no such token, s is null and a fresh assignment around x is inserted below.
      const Span* s = below(4) ? any_token(below(2) ? 'n' : '0') : nullptr;
      const std::string operand = s ? text.substr(s->begin, s->end - s->begin) : "x";
      const std::string wrapped = repeat(w.prefix, n) + operand + repeat(w.suffix, n);
      if (s) {
        text.replace(s->begin, s->end - s->begin, wrapped);
      } else {
        text.insert(line_start(text, at), "x = 1\ny = " + wrapped + "\n");
      }
      return "expression nested";
    }
    case 15: {
      const size_t start = line_start(text, at);
      const std::string indent = indentation_at(text, start);
      // Level i is indented by i spaces, so the text grows with the square of n: 1000 levels need
      // 499500 spaces, but 100000 would need about five billion.
      const uint64_t n = std::min<uint64_t>(depth(), 1000);
      const std::string_view opener = kBlocks[below(std::size(kBlocks))];
      std::string block;
      // Each level sits one space deeper than the last: "while x:" with n of 2 gives the opener,
      // the opener after one space, and the body after two.
      for (uint64_t i = 0; i < n; ++i) block += indent + std::string(i, ' ') + std::string(opener) + "\n";
      block += indent + std::string(n, ' ') + (below(2) ? "pass\n" : "x = 1\n");
      text.insert(start, block);
      return "blocks nested";
    }
    case 16: {
      // The loop adds levels while the program runs, so the source itself stays shallow: "d = [d]"
      // at depth 8 puts 0 inside eight lists. Only the builder's first line is indented here, so
      // builders must be single lines.
      const std::string snippet = "d = 0\nfor _ in range(" + std::to_string(depth()) + "):\n    " +
                                  std::string(kDataBuilders[below(std::size(kDataBuilders))]) + "\n" +
                                  std::string(kDataUses[below(std::size(kDataUses))]) + "\n";
      if (below(2)) {
        // The newline in front ends a last line that has none of its own.
        text += "\n" + snippet;
      } else {
        text.insert(line_start(text, at), snippet);
      }
      return "deep data";
    }
    case 17: {
      const uint64_t n = huge();
      std::string literal;
      switch (below(7)) {
        case 0: literal = "1" + std::string(n - 1, '0'); break;
        case 1: literal = "0x" + std::string(n, 'f'); break;
        case 2: literal = "'" + std::string(n, 'a') + "'"; break;
        // Each repeat is four characters of source and one byte of value, so dividing by 4 keeps
        // the source near n: for 640 it is 160 repeats.
        case 3: literal = "b'" + repeat("\\xff", n / 4) + "'"; break;
        case 4: literal = "1." + std::string(n, '9') + "e-" + std::to_string(n); break;
        case 5: literal = "x" + std::string(n, '_'); break;
        // The doubled backslashes leave both escapes for the generated program to decode. One
        // repeat is 8 characters, hence n / 8.
        default: literal = "'''" + repeat("\\u00e9\\n", n / 8) + "'''"; break;
      }
      // The literal need not match the kind it replaces: a long string can land where a number
      // stood. Without a token of the drawn kind it becomes an assignment of its own.
      const Span* s = any_token(below(2) ? '0' : 's');
      if (s) {
        text.replace(s->begin, s->end - s->begin, literal);
      } else {
        text.insert(line_start(text, at), "x = " + literal + "\n");
      }
      return "huge literal";
    }
    default: {
      // Found before the insertion and used for both place and indentation, so the statement, all
      // its lines included, lands at the level of the line it precedes.
      const size_t start = line_start(text, at);
      text.insert(start, indented(kStatements[below(std::size(kStatements))], indentation_at(text, start)) + "\n");
      return "statement inserted";
    }
  }
}

}  // namespace jeq::fuzz
