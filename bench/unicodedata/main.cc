// The unicodedata module in the virtual machine next to CPython 3.12's:
// normalization over 16 MiB of mixed-script text, and name() and lookup()
// over every assigned code point.
#include <string>

#include "common/module_rows.h"
#include "unicode/unicode16.h"

// An argument restricts the run to the rows whose name contains it.
int main(int argc, char** argv) {
  jeq::bench::ModuleRows rows = jeq::bench::ModuleRows::from_command_line(argc, argv);
  // Latin with precomposed and decomposed accents, a ligature, Greek,
  // Cyrillic, Hangul syllables and jamo, CJK, Arabic with marks, fullwidth
  // forms, and marks out of canonical order.
  const std::string line =
      "Caf\\u00e9 cafe\\u0301 \\ufb01ne \\u1f00\\u03bb\\u03c6\\u03b1 \\u043f\\u0440\\u0438\\u0432\\u0435\\u0442 "
      "\\ud55c\\uad6d\\uc5b4 \\u1100\\u1161\\u11a8 \\u6f22\\u5b57 \\u0627\\u064e\\u0644\\u0652 \\uff21\\uff22 "
      "a\\u0301\\u0316 \\u00c5ngstr\\u00f6m\\n";
  const std::string setup = "import unicodedata\nT = '" + line + "' * (16 * 1048576 // 100)";
  const std::string ascii =
      "import unicodedata\nA = 'plain ASCII text, already in every form. ' * (16 * 1048576 // 43)";
  jeq::bench::ModuleRows::header();
  for (const char* form : {"NFC", "NFD", "NFKC", "NFKD"}) {
    rows.row(std::string("normalize ") + form + " 16 MiB mixed", setup,
             std::string("r = unicodedata.normalize('") + form + "', T)", "2.0");
  }
  // The quick checks take a few milliseconds: repeated inside each timed
  // program, they stand out of the noise of the setup that normalizes.
  rows.repeat = 10;
  for (const char* form : {"NFC", "NFD", "NFKC", "NFKD"}) {
    const std::string nf = std::string("\nN = unicodedata.normalize('") + form + "', T)";
    rows.row(std::string("is_normalized ") + form + " 16 MiB mixed", setup + nf,
             std::string("r = unicodedata.is_normalized('") + form + "', N)", "2.0");
  }
  // CPython answers ASCII at once (and normalize returns its argument); the
  // machine's result is a new text, so a copy is the mark here.
  rows.row("normalize NFC 16 MiB ASCII", ascii, "r = unicodedata.normalize('NFC', A)", "copy");
  rows.row("is_normalized NFC 16 MiB ASCII", ascii, "r = unicodedata.is_normalized('NFC', A)", "-");
  rows.repeat = 1;

  // Every code point assigned on both sides (CPython 3.12 has Unicode 15.0.0).
  const std::string points =
      "import unicodedata\n"
      "C = [chr(i) for i in range(0x110000) if not 0xD800 <= i <= 0xDFFF and unicodedata.category(chr(i)) != 'Cn']\n"
      "M = [unicodedata.name(c, None) for c in C]\n"
      "M = [m for m in M if m is not None]";
  double assigned = 0;
  double named = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    assigned += jeq::unicode::v16::is_assigned(cp) ? 1 : 0;
    named += jeq::unicode::v16::char_name(cp) ? 1 : 0;
  }
  const double python_assigned = jeq::bench::host_script_number(rows.python, points + "\nprint(len(C))");
  const double python_named = jeq::bench::host_script_number(rows.python, points + "\nprint(len(M))");
  rows.row("name, each assigned code point", points, "for c in C:\n    unicodedata.name(c, None)", "-", assigned,
           python_assigned);
  rows.row("lookup, each name", points, "for m in M:\n    unicodedata.lookup(m)", "-", named, python_named);
  return 0;
}
