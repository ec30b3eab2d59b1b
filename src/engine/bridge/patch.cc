// jeq_patch: exact text replaced in one UTF-8 file, as a read_text and a
// write_text of the bridge with all their checks and charges.
#include "engine/bridge/os_bridge.h"
#include "engine/bridge/quote.h"
#include "engine/bridge/tool_impl.h"

namespace jeq::engine {
namespace {

using interp::ExcType;
using interp::OsFunction;
using interp::OsFunctionCall;

// Non-overlapping occurrences from the start, at most `count`.
uint64_t count_occurrences(std::string_view text, std::string_view needle, uint64_t count) {
  // `needle` must not be empty, or every search would match at the same place until `count` is
  // reached. Each search resumes after the whole previous match: "aa" in "aaa" is found at 0, the
  // next search starts at 2, and the result is 1.
  uint64_t found = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos && found < count;
       at = text.find(needle, at + needle.size()))
    ++found;
  return found;
}

}  // namespace

// Nothing is written until the read has succeeded and at least one match is known, so any earlier
// return leaves the file as it was.
OsCallOutcome patch_tool(std::string_view path, std::string_view old_text, std::string_view new_text, int64_t count,
                         CallHost& h) {
  if (old_text.empty()) return OsCallOutcome::raise(ExcType::ValueError, "jeq_patch() old text cannot be empty");
  if (count == 0) return OsCallOutcome::raise(ExcType::ValueError, "jeq_patch() count must be positive");
  OsCallOutcome read =
      execute_os_call(OsFunctionCall::make(OsFunction::PathReadText, interp::OsPathArgs{std::string(path)}), h.overlay,
                      h.config, h.usage);
  auto* value = read.as<OsCallOutcome::Value>();
  // A denial, limit or exception from the read is handed on unchanged, to be sorted like that of
  // any other call.
  if (value == nullptr) return read;
  if (value->value.kind() != interp::TeskKind::String)
    fatal("internal error: entered unreachable code: ReadText always returns a string");
  // `text` points into the value owned by `read`, so `read` must stay alive and unmodified until
  // `patched` is complete.
  const std::string_view text = value->value.text();
  const uint64_t found = count_occurrences(text, old_text, static_cast<uint64_t>(count));
  if (found == 0) {
    return OsCallOutcome::raise(ExcType::ValueError,
                                "jeq_patch() could not find the requested text in " + quoted(path));
  }
  std::string patched;
  patched.reserve(text.size());
  size_t from = 0;
  for (uint64_t i = 0; i < found; ++i) {
    // This repeats the scan of count_occurrences over the unchanged text, so each of the `found`
    // searches succeeds and inserted text is never searched again. With "a-b-c", "-" to "+" and a
    // count of 1, the loop builds "a+" and the tail adds "b-c".
    const size_t at = text.find(old_text, from);
    patched.append(text.substr(from, at - from));
    patched.append(new_text);
    from = at + old_text.size();
  }
  patched.append(text.substr(from));
  OsCallOutcome written =
      execute_os_call(OsFunctionCall::make(OsFunction::PathWriteText,
                                           interp::OsTextWrite{std::string(path), std::move(patched)}),
                      h.overlay, h.config, h.usage);
  if (!written.is_value()) return written;
  // The program receives the number of replacements, not the value the write produced.
  return OsCallOutcome::value(interp::TeskObject::integer(static_cast<int64_t>(found)));
}

}  // namespace jeq::engine
