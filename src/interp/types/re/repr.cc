// The reprs of compiled patterns and of matches, and a match's span.
#include <string>

#include "interp/types/kind_rows.h"
#include "interp/types/re/match_span.h"
#include "interp/types/repr/write.h"

namespace jeq::interp {
namespace {

// Characters (code points) in a UTF-8 text.
int64_t re_char_count(std::string_view text) {
  // A continuation byte has the form 10xxxxxx, so counting the other bytes counts code points: "é"
  // is C3 A9 and adds one.
  int64_t n = 0;
  for (char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// The span and the repr both read the subject through here, so a subject that is no str ends in
// fatal for either.
std::string_view re_match_subject(Heap& heap, const Interns& interns, const ReMatch& m) {
  auto text = str_text(m.subject, heap, interns);
  if (!text) fatal("subject is always a str");
  return *text;
}

std::pair<int64_t, int64_t> re_match_span(Heap& heap, const Interns& interns, ReMatch& m) {
  // In an ASCII subject a byte offset is also a character offset, so nothing has to be counted.
  if (!m.span && m.subject_is_ascii)
    m.span = std::make_pair(static_cast<int64_t>(m.start_byte), static_cast<int64_t>(m.end_byte));
  if (!m.span) {
    const std::string_view subject = re_match_subject(heap, interns, m);
    // Both offsets are clamped to the subject and the end is raised to the start, so the substr
    // calls and the subtraction below cannot go out of range.
    const size_t start = std::min<uint64_t>(m.start_byte, subject.size());
    const size_t end = std::min<uint64_t>(std::max(m.end_byte, m.start_byte), subject.size());
    const int64_t first = re_char_count(subject.substr(0, start));
    // Counting goes on from the start instead of from zero. For "éab" with bytes 2 to 3, first is
    // 1 and the span is (1, 2). The result is kept in the match for later calls.
    m.span = std::make_pair(first, first + re_char_count(subject.substr(start, end - start)));
  }
  return *m.span;
}

namespace types {
namespace {

bool write_re_pattern(ReprRun& run, HeapId id, TextSink& out) {
  const RePattern& p = *run.heap.get(id).get<RePattern>();
  if (!put(run, out, "re.compile(") || !put_literal(run, out, p.pattern)) return false;
  if (p.flags != 0) {
    static constexpr std::pair<uint32_t, std::string_view> kNames[] = {{2, "re.IGNORECASE"},
                                                                       {8, "re.MULTILINE"},
                                                                       {16, "re.DOTALL"},
                                                                       {256, "re.ASCII"}};
    // Set bits are joined in table order: flags 10 hold 2 and 8 and give
    // "re.IGNORECASE|re.MULTILINE".
    std::string joined;
    for (const auto& [bit, name] : kNames) {
      if ((p.flags & bit) == 0) continue;
      if (!joined.empty()) joined += "|";
      joined += name;
    }
    if (!put(run, out, ", ") || !put(run, out, joined)) return false;
  }
  return put(run, out, ")");
}

bool write_re_match(ReprRun& run, HeapId id, TextSink& out) {
  ReMatch& m = *run.heap.get(id).get<ReMatch>();
  const auto [start, end] = re_match_span(run.heap, run.interns, m);
  const std::string_view subject = re_match_subject(run.heap, run.interns, m);
  // The printed span counts characters, but the matched text is cut by bytes, so the byte offsets
  // are clamped again here.
  const size_t from = std::min<uint64_t>(m.start_byte, subject.size());
  const size_t to = std::min<uint64_t>(std::max(m.end_byte, m.start_byte), subject.size());
  return put(run, out, "<re.Match object; span=(") && put_i64(run, out, start) && put(run, out, ", ") &&
         put_i64(run, out, end) && put(run, out, "), match=") &&
         put_literal(run, out, subject.substr(from, to - from)) && put(run, out, ">");
}

}  // namespace

void re_repr_rows(KindRows& rows) {
  rows.machine_of(HeapKind::RePattern).write_repr = write_re_pattern;
  rows.machine_of(HeapKind::ReMatch).write_repr = write_re_match;
}

}  // namespace types
}  // namespace jeq::interp
