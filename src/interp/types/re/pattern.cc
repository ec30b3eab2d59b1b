// Compiling patterns and running them: one search, and the walk over
// successive matches behind findall, finditer, sub and split.
#include <algorithm>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/char_index.h"
#include "interp/ops/seq.h"
#include "interp/types/re/match.h"
#include "interp/types/re/re.h"
#include "interp/types/text/search.h"
#include "interp/vm/vm.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp::types {
namespace {

// The limits of the searches of one operation, the deadline taken from
// what the run has left now.
re::SearchLimits search_limits(Heap& heap) {
  const ResourceTracker& t = heap.tracker();
  re::SearchLimits limits;
  limits.heap_limit_bytes = std::min<uint64_t>(re::kHeapLimitBytes, t.memory_limit.value_or(kBuiltinMemoryCeiling));
  if (t.time_limit) {
    const Duration used = t.time_used();
    int64_t left = 0;
    if (used < *t.time_limit) {
      const auto nanos = [](Duration d) { return static_cast<__int128>(d.secs) * 1000000000 + d.nanos; };
      left = static_cast<int64_t>(std::min<__int128>(nanos(*t.time_limit) - nanos(used), INT64_MAX / 2));
    }
    limits.deadline_ns = re::coarse_now_ns() + left;
  }
  return limits;
}

RunError timeout_error(Heap& heap) {
  const ResourceTracker& t = heap.tracker();
  return ResourceError::time(t.time_limit.value_or(Duration{}), t.time_used()).into_run_error();
}

// Whether the subject is ASCII: a heap str keeps the answer once worked out.
bool subject_is_ascii(Vm& vm, const Value& subject, std::string_view text) {
  if (subject.is(ValueKind::Ref)) {
    if (HeapStr* s = vm.heap().get(subject.as_ref()).get<HeapStr>()) return heap_str_is_ascii(*s);
  }
  return text_is_ascii(text);
}

// The byte length of the character that starts at `at` (1 at the end).
size_t char_len_at(std::string_view text, size_t at) {
  if (at >= text.size()) return 1;
  const auto b = static_cast<unsigned char>(text[at]);
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// One search of a program from a byte offset: whether it matched.
Result<bool, RunError> search_once(Vm& vm, const re::Program& program, std::string_view text, size_t start,
                                   const re::SearchLimits& limits) {
  auto r = re_run_state(vm).matcher.search(program, text, start, limits);
  if (!r.ok()) return err(r.error().into_run_error());
  if (*r == re::Matcher::Outcome::Timeout) return err(timeout_error(vm.heap()));
  return *r == re::Matcher::Outcome::Match;
}

// Walks the matches by the iteration rule: after an empty match the next
// search starts one character on, and an empty match touching the previous
// match is skipped. `on_match` reads the matcher and answers whether to go
// on.
template <class F>
Result<void, RunError> for_each_match(Vm& vm, const re::Program& program, std::string_view text, F&& on_match) {
  const re::SearchLimits limits = search_limits(vm.heap());
  const re::Matcher& matcher = re_run_state(vm).matcher;
  size_t start = 0;
  std::optional<size_t> last_end;
  for (uint64_t n = 0; start <= text.size(); ++n) {
    if (auto t = vm.heap().tracker().check_time_every_64(n); !t.ok()) return err(t.error().into_run_error());
    auto found = search_once(vm, program, text, start, limits);
    JEQ_TRY(found);
    if (!*found) break;
    const auto [s, e] = *matcher.span(0);
    if (s == e) {
      start = e + char_len_at(text, e);
      if (last_end && *last_end == e) continue;
    } else {
      start = e;
    }
    last_end = e;
    auto go_on = on_match(matcher, s, e);
    JEQ_TRY(go_on);
    if (!*go_on) break;
  }
  return {};
}

// A pattern that is plain text: no character the grammar reads as an
// operator and no flag that changes how a plain character matches
// (IGNORECASE, 2, is the only one). Its matches are the text's
// non-overlapping occurrences, found left to right, none of them empty.
std::optional<std::string_view> literal_of(const RePattern& p) {
  if (p.pattern.empty() || (p.flags & 2) != 0) return std::nullopt;
  if (p.pattern.find_first_of(".^$*+?{}[]\\|()") != std::string::npos) return std::nullopt;
  return std::string_view(p.pattern);
}

// The spans of the matches of a pattern, walked as for_each_match walks
// them (the deadline read before every 64th search); a literal pattern's
// occurrences are found by a substring search, which meets the deadline in
// windows. `on_span(start, end)` answers whether to go on.
template <class F>
Result<void, RunError> for_each_span(Vm& vm, const RePattern& p, std::string_view text, F&& on_span) {
  const std::optional<std::string_view> literal = literal_of(p);
  if (!literal) {
    return for_each_match(vm, *p.regex, text, [&](const re::Matcher&, size_t s, size_t e) { return on_span(s, e); });
  }
  const ResourceTracker& tracker = vm.heap().tracker();
  const text::Finder forward(*literal, TwoWaySearcher::Direction::Forward, text::TextDeadline::of(tracker));
  size_t start = 0;
  for (uint64_t n = 0; start <= text.size(); ++n) {
    if (auto t = tracker.check_time_every_64(n); !t.ok()) return err(t.error().into_run_error());
    auto at = forward.in(text.substr(start));
    JEQ_TRY(at);
    if (!*at) break;
    const size_t s = start + **at;
    start = s + literal->size();
    auto go_on = on_span(s, start);
    JEQ_TRY(go_on);
    if (!*go_on) break;
  }
  return {};
}

// The str of a group's text; the empty str when it took no part.
Result<Value, RunError> group_text(Heap& heap, const re::Matcher& m, std::string_view text, uint32_t group) {
  const auto span = m.span(group);
  if (!span) return str_value_from_text(heap, std::string());
  return str_value_from_view(heap, text.substr(span->first, span->second - span->first));
}

Result<Value, RunError> list_of(Heap& heap, ValueVec values) { return new_list_value(heap, std::move(values)); }

// Pushes a value made by `make` onto `values`, releasing it when the room
// is refused.
Result<bool, RunError> push_made(Heap& heap, ValueVec& values, Result<Value, RunError> made) {
  JEQ_TRY(made);
  if (auto room = values.push_back(heap.account(), *made); !room.ok()) {
    heap.release(*made);
    return err(room.error().into_run_error());
  }
  return true;
}

// An anchored program of a pattern, compiled on first use and kept.
Result<const re::Program*, RunError> anchored(RePattern& p, re::Anchor anchor) {
  std::shared_ptr<const re::Program>& cell = anchor == re::Anchor::Start ? p.match_regex : p.fullmatch_regex;
  if (!cell) {
    auto compiled = re_compile_with_flags(p.pattern, p.flags, anchor);
    if (!compiled.ok()) return err(compiled.error().into_run_error());
    cell = std::move(*compiled);
  }
  return cell.get();
}

Result<Value, RunError> search_with(Vm& vm, const re::Program& program, const Value& subject, std::string_view text) {
  auto found = search_once(vm, program, text, 0, search_limits(vm.heap()));
  JEQ_TRY(found);
  if (!*found) return Value::none();
  return re_match_from_captures(vm, program, re_run_state(vm).matcher, subject, subject_is_ascii(vm, subject, text));
}

bool is_identifier_char(char32_t cp) {
  if (cp < 0x80) return cp == '_' || (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
  return unicode::is_letter(cp) || unicode::is_number(cp);
}

// The identifier at `at` of a dollar template: its end.
size_t identifier_end(std::string_view t, size_t at) {
  size_t p = at;
  while (p < t.size()) {
    size_t next = p;
    char32_t cp = 0;
    if (!unicode::utf8_decode(t, next, cp) || !is_identifier_char(cp)) break;
    p = next;
  }
  return p;
}

// A replacement template turned into a dollar template: "$" doubled,
// "\d" to "$d", "\g<name>" to "${name}", "\\" to "\".
std::string translate_replacement(std::string_view repl) {
  std::string out;
  out.reserve(repl.size() + 8);
  size_t i = 0;
  while (i < repl.size()) {
    const char c = repl[i];
    if (c == '$') {
      out += "$$";
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= repl.size()) {
      out += c;
      ++i;
      continue;
    }
    const char next = repl[i + 1];
    if (next >= '0' && next <= '9') {
      out += '$';
      out += next;
      i += 2;
    } else if (next == '\\') {
      out += '\\';
      i += 2;
    } else if (next == 'g' && i + 2 < repl.size() && repl[i + 2] == '<') {
      const size_t close = repl.find('>', i + 3);
      if (close == std::string_view::npos) {
        out += repl.substr(i);
        i = repl.size();
      } else {
        out += "${";
        out += repl.substr(i + 3, close - i - 3);
        out += '}';
        i = close + 1;
      }
    } else if (next == 'g') {
      out += "\\g";
      i += 2;
    } else {
      out += '\\';
      ++i;
    }
  }
  return out;
}

// The span of a group a dollar reference names: by name first, then by
// number when the identifier is all digits; none expands to nothing.
std::optional<std::pair<size_t, size_t>> reference_span(const re::Program& program, const re::Matcher& m,
                                                        std::string_view id) {
  for (const auto& [name, number] : re::group_names(program)) {
    if (name == id) return m.span(number);
  }
  if (!std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  uint64_t number = 0;
  for (char c : id) {
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > re::group_count(program)) return std::nullopt;
  }
  return m.span(static_cast<uint32_t>(number));
}

void expand_template(std::string& out, std::string_view t, const re::Program& program, const re::Matcher& m,
                     std::string_view text) {
  size_t i = 0;
  while (i < t.size()) {
    const size_t dollar = t.find('$', i);
    if (dollar == std::string_view::npos) {
      out += t.substr(i);
      return;
    }
    out += t.substr(i, dollar - i);
    i = dollar + 1;
    if (i < t.size() && t[i] == '$') {
      out += '$';
      ++i;
      continue;
    }
    std::string_view id;
    size_t after = i;
    if (i < t.size() && t[i] == '{') {
      const size_t end = identifier_end(t, i + 1);
      if (end > i + 1 && end < t.size() && t[end] == '}') {
        id = t.substr(i + 1, end - i - 1);
        after = end + 1;
      }
    } else {
      const size_t end = identifier_end(t, i);
      if (end > i) {
        id = t.substr(i, end - i);
        after = end;
      }
    }
    if (id.empty()) {
      out += '$';
      continue;
    }
    if (const auto span = reference_span(program, m, id)) out += text.substr(span->first, span->second - span->first);
    i = after;
  }
}

}  // namespace

Result<std::shared_ptr<const re::Program>, re::EngineError> re_compile_with_flags(std::string_view text, uint32_t flags,
                                                                                  re::Anchor anchor) {
  std::string letters;
  if (flags & 2) letters += 'i';
  if (flags & 8) letters += 'm';
  if (flags & 16) letters += 's';
  if (letters.empty()) return re::compile_program(text, anchor);
  return re::compile_program("(?" + letters + ")" + std::string(text), anchor);
}

Result<RePattern, RunError> compile_pattern_unlimited(std::string text, uint32_t flags) {
  auto program = re_compile_with_flags(text, flags, re::Anchor::None);
  if (!program.ok()) return err(program.error().into_run_error());
  RePattern p;
  p.pattern = std::move(text);
  p.flags = flags;
  p.program_bytes = re::program_bytes(**program);
  p.regex = std::move(*program);
  return p;
}

RePattern copy_pattern(const RePattern& p) {
  RePattern copy;
  copy.pattern = p.pattern;
  copy.flags = p.flags;
  copy.size_limit = p.size_limit;
  copy.regex = p.regex;
  copy.match_regex = p.match_regex;
  copy.fullmatch_regex = p.fullmatch_regex;
  copy.program_bytes = p.program_bytes;
  return copy;
}

Result<Value, RunError> re_search(Vm& vm, RePattern& p, const Value& subject, std::string_view text) {
  return search_with(vm, *p.regex, subject, text);
}

Result<Value, RunError> re_match_prefix(Vm& vm, RePattern& p, const Value& subject, std::string_view text) {
  auto program = anchored(p, re::Anchor::Start);
  JEQ_TRY(program);
  return search_with(vm, **program, subject, text);
}

Result<Value, RunError> re_fullmatch(Vm& vm, RePattern& p, const Value& subject, std::string_view text) {
  auto program = anchored(p, re::Anchor::Both);
  JEQ_TRY(program);
  return search_with(vm, **program, subject, text);
}

Result<Value, RunError> re_findall(Vm& vm, const RePattern& p, std::string_view text) {
  Heap& heap = vm.heap();
  const re::Program& program = *p.regex;
  const uint32_t groups = re::group_count(program);
  ValueVec found;
  Result<void, RunError> walked;
  if (groups == 0) {
    walked = for_each_span(vm, p, text, [&](size_t s, size_t e) -> Result<bool, RunError> {
      return push_made(heap, found, str_value_from_view(heap, text.substr(s, e - s)));
    });
  } else {
    walked = for_each_match(vm, program, text, [&](const re::Matcher& m, size_t, size_t) -> Result<bool, RunError> {
      if (groups == 1) return push_made(heap, found, group_text(heap, m, text, groups));
      ValueVec items;
      if (auto room = items.reserve(heap.account(), groups); !room.ok()) return err(room.error().into_run_error());
      for (uint32_t g = 1; g <= groups; ++g) {
        auto item = group_text(heap, m, text, g);
        if (!item.ok()) {
          release_all(heap, items);
          return err(item.take_error());
        }
        push_reserved(items, *item);
      }
      return push_made(heap, found, new_tuple_value(heap, std::move(items)));
    });
  }
  if (!walked.ok()) {
    release_all(heap, found);
    return err(walked.take_error());
  }
  return list_of(heap, std::move(found));
}

Result<Value, RunError> re_finditer(Vm& vm, const RePattern& p, const Value& subject, std::string_view text) {
  Heap& heap = vm.heap();
  const re::Program& program = *p.regex;
  const bool ascii = subject_is_ascii(vm, subject, text);
  ValueVec found;
  // The character spans follow a running cursor, so the walk counts each
  // character of the subject once.
  size_t cursor_byte = 0;
  int64_t cursor_char = 0;
  auto walked =
      for_each_match(vm, program, text, [&](const re::Matcher& m, size_t s, size_t e) -> Result<bool, RunError> {
        std::optional<std::pair<int64_t, int64_t>> span;
        if (!ascii) {
          const int64_t start =
              cursor_char + static_cast<int64_t>(text_char_count(text.substr(cursor_byte, s - cursor_byte)));
          const int64_t end = start + static_cast<int64_t>(text_char_count(text.substr(s, e - s)));
          span.emplace(start, end);
          cursor_byte = e;
          cursor_char = end;
        }
        return push_made(heap, found, re_match_from_captures(vm, program, m, subject, ascii, span));
      });
  if (!walked.ok()) {
    release_all(heap, found);
    return err(walked.take_error());
  }
  return list_of(heap, std::move(found));
}

Result<Value, RunError> re_sub(Vm& vm, const RePattern& p, std::string_view repl, std::string_view text,
                               uint64_t count) {
  Heap& heap = vm.heap();
  const re::Program& program = *p.regex;
  const bool plain = repl.find('\\') == std::string_view::npos && repl.find('$') == std::string_view::npos;
  const std::string translated = plain ? std::string() : translate_replacement(repl);
  const std::string_view dollar = plain ? repl : std::string_view(translated);
  std::string out;
  size_t previous_end = 0;
  uint64_t left = count;
  // The template's expansion reads the match's groups; a plain
  // replacement needs only the spans.
  const auto replaced = [&](const re::Matcher* m, size_t s, size_t e) -> Result<bool, RunError> {
    out += text.substr(previous_end, s - previous_end);
    if (m == nullptr) {
      out += repl;
    } else {
      expand_template(out, dollar, program, *m, text);
    }
    // The output is bounded by the memory limit before it is placed.
    const uint64_t estimate = out.size() + (text.size() - e);
    if (estimate > kUncheckedAllocationBytes) {
      if (auto ok = heap.tracker().check_memory(estimate); !ok.ok()) return err(ok.error().into_run_error());
    }
    previous_end = e;
    if (count != 0 && --left == 0) return false;
    return true;
  };
  auto walked = plain ? for_each_span(vm, p, text, [&](size_t s, size_t e) { return replaced(nullptr, s, e); })
                      : for_each_match(vm, program, text,
                                       [&](const re::Matcher& m, size_t s, size_t e) { return replaced(&m, s, e); });
  JEQ_TRY(walked);
  out += text.substr(previous_end);
  return str_value_from_text(heap, std::move(out));
}

Result<Value, RunError> re_split(Vm& vm, const RePattern& p, std::string_view text, int64_t maxsplit) {
  Heap& heap = vm.heap();
  ValueVec pieces;
  if (maxsplit < 0) {
    JEQ_TRY(push_made(heap, pieces, str_value_from_view(heap, text)));
    return list_of(heap, std::move(pieces));
  }
  size_t previous_end = 0;
  int64_t splits = 0;
  auto walked = for_each_span(vm, p, text, [&](size_t s, size_t e) -> Result<bool, RunError> {
    auto pushed = push_made(heap, pieces, str_value_from_view(heap, text.substr(previous_end, s - previous_end)));
    JEQ_TRY(pushed);
    previous_end = e;
    return maxsplit == 0 || ++splits < maxsplit;
  });
  if (walked.ok()) {
    auto last = push_made(heap, pieces, str_value_from_view(heap, text.substr(previous_end)));
    if (!last.ok()) walked = err(last.take_error());
  }
  if (!walked.ok()) {
    release_all(heap, pieces);
    return err(walked.take_error());
  }
  return list_of(heap, std::move(pieces));
}

}  // namespace jeq::interp::types
