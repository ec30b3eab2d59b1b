// jeq_search: the lines of the UTF-8 files of one file or of a tree that
// contain a piece of text, each reported once, at its first occurrence. A
// file is read whole after its size is charged, so max_io_call_bytes caps
// every searched file; files that are not UTF-8 are passed over, still
// charged.
#include <string.h>

#include <algorithm>
#include <array>

#include "engine/bridge/paths.h"
#include "engine/bridge/tool_impl.h"
#include "engine/bridge/walks.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::engine {
namespace {

using interp::ExcType;
using interp::OsFunction;
using interp::TeskObject;
using policy::AccessKind;
using vfs::VPath;

constexpr uint64_t kMaxInt = static_cast<uint64_t>(INT64_MAX);

// The line feeds of a text, summed in blocks of 255 bytes so that each
// block's count fits in a byte (which keeps the inner loop vectorised).
uint64_t count_line_feeds(std::string_view text) {
  uint64_t total = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t end = std::min(text.size(), i + 255);
    uint8_t block = 0;
    for (; i < end; ++i) block += text[i] == '\n';
    total += block;
  }
  return total;
}

// Where the line holding `pos` ends: its text stops before the "\n" and a
// "\r" right before it; the next line starts after the "\n".
struct LineEnd {
  size_t text_end;
  size_t next;
};
LineEnd line_end(std::string_view text, size_t line_start, size_t pos) {
  const size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return {text.size(), text.size()};
  const bool cr = nl > line_start && text[nl - 1] == '\r';
  return {cr ? nl - 1 : nl, nl + 1};
}

struct Search {
  CallHost& host;
  std::string_view query;
  std::optional<std::string> folded;  // the lower-cased query, when case-insensitive
  uint64_t max_results;
  std::vector<TeskObject> hits;

  // Appends one hit; true when the list is full.
  bool add_hit(const VPath& file, uint64_t line, uint64_t column, std::string_view text) {
    std::vector<interp::TeskPair> entry;
    entry.reserve(4);
    entry.push_back({TeskObject::string("path"), host.path_value(file)});
    entry.push_back({TeskObject::string("line"), TeskObject::integer(static_cast<int64_t>(std::min(line, kMaxInt)))});
    entry.push_back(
        {TeskObject::string("column"), TeskObject::integer(static_cast<int64_t>(std::min(column, kMaxInt)))});
    entry.push_back({TeskObject::string("text"), TeskObject::string(std::string(text))});
    hits.push_back(TeskObject::dict(std::move(entry)));
    return hits.size() >= max_results;
  }

  // Exact bytes: one pass of the searcher over the whole text; an occurrence
  // that runs past the end of its line rules out the rest of that line.
  bool search_exact(const VPath& file, std::string_view text) {
    uint64_t line = 1;
    size_t counted = 0;  // newlines before this offset are in `line`
    size_t from = 0;
    while (from < text.size()) {
      const void* hit = ::memmem(text.data() + from, text.size() - from, query.data(), query.size());
      if (hit == nullptr) return false;
      const size_t pos = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
      const size_t nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
      const size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
      const LineEnd end = line_end(text, line_start, pos);
      if (pos + query.size() <= end.text_end) {
        line += count_line_feeds(text.substr(counted, line_start - counted));
        counted = line_start;
        const uint64_t column = unicode::utf8_length(text.substr(line_start, pos - line_start)) + 1;
        if (add_hit(file, line, column, text.substr(line_start, end.text_end - line_start))) return true;
      }
      from = end.next;
    }
    return false;
  }

  // Each line lower-cased as the query was; the folded offset maps back to
  // the first character whose running lower-case length passes it.
  bool search_folded(const VPath& file, std::string_view text) {
    uint64_t line_number = 0;
    std::string lowered;
    for (size_t start = 0; start < text.size();) {
      const LineEnd end = line_end(text, start, start);
      const std::string_view line = text.substr(start, end.text_end - start);
      ++line_number;
      start = end.next;
      lowered.clear();
      unicode::append_lower_text(line, lowered);
      const size_t offset = lowered.find(*folded);
      if (offset == std::string::npos) continue;
      if (add_hit(file, line_number, column_of_folded(line, offset), line)) return true;
    }
    return false;
  }

  static uint64_t column_of_folded(std::string_view line, size_t offset) {
    size_t total = 0;
    uint64_t index = 0;
    for (size_t pos = 0; pos < line.size(); ++index) {
      char32_t cp = 0;
      if (!unicode::utf8_decode(line, pos, cp)) fatal("searched line must be valid UTF-8");
      const unicode::CaseMapping m = unicode::to_lower_full(cp);
      char buf[4];
      for (uint8_t i = 0; i < m.size; ++i) total += unicode::utf8_encode(m.cp[i], buf);
      if (total > offset) break;
    }
    return index + 1;
  }

  Result<WalkStep, OsCallOutcome> search_file(const VPath& file, const vfs::NodeObservation& meta) {
    if (meta.kind != vfs::NodeKind::File) return WalkStep::Continue;
    if (host.config.protected_paths.find_match(file, AccessKind::Read)) return WalkStep::Continue;
    if (auto over = host.usage.charge_read(meta.size)) return err(OsCallOutcome::limit(*over));
    auto bytes = host.overlay.read_file(file);
    if (!bytes.ok()) return err(vfs_error_to_exception(bytes.error(), file.view()));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!unicode::check_utf8(text).ok()) return WalkStep::Continue;
    const bool full = folded ? search_folded(file, text) : search_exact(file, text);
    return full ? WalkStep::Stop : WalkStep::Continue;
  }
};

}  // namespace

OsCallOutcome search_tool(const BoundToolArgs& args, std::string_view query, CallHost& h) {
  if (query.empty()) return OsCallOutcome::raise(ExcType::ValueError, "jeq_search() query cannot be empty");
  auto text = tool_arg_path_or(args, "path", h.config.virtual_root);
  if (!text.ok()) return text.take_error();
  auto case_sensitive = tool_arg_bool(args, "case_sensitive", true);
  if (!case_sensitive.ok()) return case_sensitive.take_error();
  auto max_results = tool_arg_int(args, "max_results", 100);
  if (!max_results.ok()) return max_results.take_error();
  auto root = prepare_tool_path(OsFunction::PathIterdir, *text, false, {AccessKind::Metadata}, h.config);
  if (!root.ok()) return root.take_error();
  auto node = h.overlay.stat(*root);
  if (!node.ok()) return vfs_error_to_exception(node.error(), *text);
  const bool is_dir = node->kind == vfs::NodeKind::Directory;
  if (*max_results == 0) {
    if (is_dir) {
      if (auto d = protected_denial(h.config, *root, AccessKind::List)) return std::move(*d);
    }
    return OsCallOutcome::value(TeskObject::list({}));
  }

  Search s{h, query, std::nullopt, static_cast<uint64_t>(*max_results), result_list(*max_results)};
  if (!*case_sensitive) s.folded = unicode::lower_text(query);
  if (is_dir) {
    auto walked =
        walk_below(*root, h.overlay, h.config, h.usage,
                   [&](const VPath& file, const vfs::NodeObservation& meta) { return s.search_file(file, meta); });
    if (!walked.ok()) return walked.take_error();
  } else {
    if (auto d = protected_denial(h.config, *root, AccessKind::Read)) return std::move(*d);
    auto searched = s.search_file(*root, *node);
    if (!searched.ok()) return searched.take_error();
  }
  return OsCallOutcome::value(TeskObject::list(std::move(s.hits)));
}

}  // namespace jeq::engine
