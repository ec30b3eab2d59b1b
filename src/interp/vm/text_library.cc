// Reprs of the standard-library objects: dataclass fields and parameters,
// paths, open files, compiled patterns and matches, and partials.
#include <string>

#include "interp/vm/text_write.h"

namespace jeq::interp {

// Only eq and frozen come from the class's options; the other parameters are fixed text, so
// supporting another one means splitting the literal here.
std::string dataclass_params_text(const DataclassParams& p) {
  std::string out = "_DataclassParams(init=True,repr=True,eq=";
  out += p.options.eq ? "True" : "False";
  out += ",order=False,unsafe_hash=False,frozen=";
  out += p.options.frozen ? "True" : "False";
  out += ",match_args=True,kw_only=False,slots=False,weakref_slot=False)";
  return out;
}

// The level is taken before anything is written, so at the depth limit "..." stands for the whole
// field and no half-open "Field(" is left behind.
bool write_dataclass_field(ReprRun& run, const DataclassField& f, TextSink& out) {
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  if (!put(run, out, "Field(name=") || !put_literal(run, out, run.interns.get_str(f.name)) ||
      !put(run, out, ",type=")) {
    return false;
  }
  {
    // The hold on the type lasts for its own rendering; the block ends it before the default is
    // reached.
    const HeldValue type(run.heap, f.type);
    if (!write_value(run, type.get(), out)) return false;
  }
  if (!put(run, out, ",default=")) return false;
  // An absent default shows as the bare word MISSING, which keeps it apart from a default of None,
  // rendered as a value.
  if (f.default_value) {
    const HeldValue value(run.heap, *f.default_value);
    if (!write_value(run, value.get(), out)) return false;
  } else if (!put(run, out, "MISSING")) {
    return false;
  }
  return put(run, out,
             ",default_factory=MISSING,init=True,repr=True,hash=None,compare=True,metadata=mappingproxy({}),"
             "kw_only=False,doc=None,_field_type=_FIELD)");
}

bool write_dataclass_params(ReprRun& run, const DataclassParams& p, TextSink& out) {
  return put(run, out, dataclass_params_text(p));
}

// The path goes in as it is: a quote inside it is not escaped.
bool write_path(ReprRun& run, const Path& p, TextSink& out) {
  return put(run, out, "PosixPath('") && put(run, out, p.text) && put(run, out, "')");
}

// The type and mode follow from the stored mode kind and bytes flag, never
// from the mode string the program passed.
bool write_open_file(ReprRun& run, const OpenFile& f, TextSink& out) {
  static constexpr std::string_view kTextModes[] = {"r", "r+", "w", "w+", "a", "a+"};
  static constexpr std::string_view kBytesModes[] = {"rb", "rb+", "wb", "wb+", "ab", "ab+"};
  // Both tables below have six entries and are indexed by the kind unchecked, so this test must
  // come first.
  if (f.mode_kind >= 6) fatal("an open file's mode kind is one of six");
  std::string_view type = "_io.TextIOWrapper";
  if (f.binary) {
    // Odd kinds are the "+" modes. Kind 3 in bytes gives "wb+" and BufferedRandom, kind 0 gives
    // "rb" and BufferedReader, and kinds 2 and 4 give BufferedWriter. A new mode must keep this
    // parity and the order of both tables.
    const bool update = f.mode_kind % 2 == 1;
    type = update ? "_io.BufferedRandom" : f.mode_kind == 0 ? "_io.BufferedReader" : "_io.BufferedWriter";
  }
  const std::string_view mode = f.binary ? kBytesModes[f.mode_kind] : kTextModes[f.mode_kind];
  return put(run, out, "<") && put(run, out, type) && put(run, out, " name=") && put_literal(run, out, f.path) &&
         put(run, out, " mode=") && put_literal(run, out, mode) && put(run, out, ">");
}

bool write_re_pattern(ReprRun& run, const RePattern& p, TextSink& out) {
  if (!put(run, out, "re.compile(") || !put_literal(run, out, p.pattern)) return false;
  if (p.flags != 0) {
    static constexpr std::pair<uint32_t, std::string_view> kNames[] = {
        {2, "re.IGNORECASE"}, {8, "re.MULTILINE"}, {16, "re.DOTALL"}, {256, "re.ASCII"}};
    std::string joined;
    // Names come out in table order, whatever order the program combined them in: flags 10 is 2 +
    // 8 and gives "re.IGNORECASE|re.MULTILINE".
    for (const auto& [bit, name] : kNames) {
      if ((p.flags & bit) == 0) continue;
      if (!joined.empty()) joined += "|";
      joined += name;
    }
    if (!put(run, out, ", ") || !put(run, out, joined)) return false;
  }
  return put(run, out, ")");
}

namespace {

// Characters (code points) in a UTF-8 text.
int64_t char_count(std::string_view text) {
  int64_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is 0xC3 0xA9 and adds
  // 1, not 2.
  for (char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// The result is a view of the subject's own text, so it must not outlive the subject.
std::string_view re_match_subject(Heap& heap, const Interns& interns, const ReMatch& m) {
  auto text = str_text(m.subject, heap, interns);
  if (!text) fatal("subject is always a str");
  return *text;
}

// The match stores byte offsets, while a span is in characters. It is worked out on first use and
// kept in the match, which is why the match is taken as mutable. In an ASCII subject the two agree
// and no text is scanned.
std::pair<int64_t, int64_t> re_match_span(Heap& heap, const Interns& interns, ReMatch& m) {
  if (!m.span && m.subject_is_ascii) m.span = std::make_pair(static_cast<int64_t>(m.start_byte), static_cast<int64_t>(m.end_byte));
  if (!m.span) {
    const std::string_view subject = re_match_subject(heap, interns, m);
    // Both offsets are clamped to the subject and the end is never below the start, so the
    // subtraction below cannot wrap and substr stays in range.
    const size_t start = std::min<uint64_t>(m.start_byte, subject.size());
    const size_t end = std::min<uint64_t>(std::max(m.end_byte, m.start_byte), subject.size());
    // For "éab" with "a" matched at bytes 2 to 3, the prefix "é" counts 1 and the match counts 1,
    // giving the span (1, 2).
    const int64_t first = char_count(subject.substr(0, start));
    m.span = std::make_pair(first, first + char_count(subject.substr(start, end - start)));
  }
  return *m.span;
}

bool write_re_match(ReprRun& run, ReMatch& m, TextSink& out) {
  const auto [start, end] = re_match_span(run.heap, run.interns, m);
  const std::string_view subject = re_match_subject(run.heap, run.interns, m);
  // The matched text is cut by bytes, with the same clamping as the span; the character positions
  // in start and end would cut a non-ASCII subject in the wrong place.
  const size_t from = std::min<uint64_t>(m.start_byte, subject.size());
  const size_t to = std::min<uint64_t>(std::max(m.end_byte, m.start_byte), subject.size());
  return put(run, out, "<re.Match object; span=(") && put_i64(run, out, start) && put(run, out, ", ") &&
         put_i64(run, out, end) && put(run, out, "), match=") &&
         put_literal(run, out, subject.substr(from, to - from)) && put(run, out, ">");
}

bool write_partial(ReprRun& run, const Partial& p, TextSink& out) {
  const Nesting level(run);
  if (!level.entered()) return put(run, out, "...");
  if (!put(run, out, "functools.partial(")) return false;
  {
    const HeldValue function(run.heap, p.function);
    if (!write_value(run, function.get(), out)) return false;
  }
  // Positional and keyword arguments count together for the deadline.
  size_t index = 0;
  // The index runs on into the keyword loop: after three positional arguments the first keyword is
  // checked as number 3, not 0.
  for (size_t i = 0; i < p.args.size(); ++i, ++index) {
    // Running out of time here is not a failure: the marker and the closing bracket end the text,
    // and the caller sees the result of writing them.
    if (walk_deadline_passed(index, run.heap.tracker())) return put(run, out, kTimeoutMarker) && put(run, out, ")");
    const HeldValue arg(run.heap, p.args[i]);
    if (!put(run, out, ", ") || !write_value(run, arg.get(), out)) return false;
  }
  for (size_t i = 0; i < p.kwargs.size(); ++i, ++index) {
    if (walk_deadline_passed(index, run.heap.tracker())) return put(run, out, kTimeoutMarker) && put(run, out, ")");
    const HeldValue key(run.heap, p.kwargs[i].first);
    const HeldValue value(run.heap, p.kwargs[i].second);
    if (!put(run, out, ", ")) return false;
    // A str key goes in without quotes, so the pair reads name=value; any other key is written as
    // its repr.
    if (auto text = str_text(key.get(), run.heap, run.interns)) {
      if (!put(run, out, *text)) return false;
    } else if (!write_value(run, key.get(), out)) {
      return false;
    }
    if (!put(run, out, "=") || !write_value(run, value.get(), out)) return false;
  }
  return put(run, out, ")");
}

}  // namespace jeq::interp
