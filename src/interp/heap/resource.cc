/*
 * Turns limits on time, memory and call depth into checks, and turns a failed check into an error
 * the run can raise. A ResourceTracker check returns a ResourceError holding the limit and the
 * offending amount, which display() words and into_run_error() wraps as an exception. Time is a
 * stored total plus the span since the clock started, so start_clock() and pause_clock() bracket
 * the periods that count. PrintWriter is separate: it sends print() text to one of five sinks and
 * reports an exceeded byte cap in the same words as a memory limit.
 */
#include "interp/heap/resource.h"

#include <cstdio>
#include <limits>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

// Whole number, then the fraction of `frac` over `digits` digits with
// trailing zeros dropped.
std::string with_fraction(uint64_t whole, uint64_t frac, int digits, std::string_view unit) {
  std::string out = std::to_string(whole);
  if (frac != 0) {
    std::string f = std::to_string(frac);
    // Restores the leading zeros that to_string drops: 1005000 ns arrives as whole 1, frac 5000,
    // digits 6, is padded to "005000" and ends as "1.005ms". `frac` must have at most `digits`
    // digits, or the unsigned subtraction wraps.
    f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += unit;
  return out;
}

SimpleException make_exception(ExcType t, std::string text) {
  SimpleException e;
  e.exc_type = t;
  e.arg = std::move(text);
  return e;
}

std::string memory_text(uint64_t requested, uint64_t limit) {
  return "memory limit exceeded: " + std::to_string(requested) + " bytes > " + std::to_string(limit) + " bytes";
}

}  // namespace

Duration Duration::from_steady(std::chrono::steady_clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // A zero or negative span becomes zero; cast to unsigned, a negative count would turn into a
  // huge duration.
  return ns <= 0 ? Duration{} : from_nanos(static_cast<uint64_t>(ns));
}

Duration add_durations(Duration a, Duration b) {
  uint64_t secs = 0;
  if (__builtin_add_overflow(a.secs, b.secs, &secs)) fatal("overflow when adding durations");
  // With both inputs below one second the sum is at most 1999999998, which fits 32 bits and needs
  // a single carry.
  uint32_t nanos = a.nanos + b.nanos;
  if (nanos >= 1000000000u) {
    nanos -= 1000000000u;
    // The carry can overflow even when adding the seconds did not, so it is tested before the
    // increment.
    if (secs == std::numeric_limits<uint64_t>::max()) fatal("overflow when adding durations");
    ++secs;
  }
  return {secs, nanos};
}

// Picks the largest unit that gives a nonzero whole part, so 1500 ns takes the third branch as
// whole 1, frac 500 and prints "1.5µs".
std::string format_duration(Duration d) {
  if (d.secs > 0) return with_fraction(d.secs, d.nanos, 9, "s");
  if (d.nanos >= 1000000u) return with_fraction(d.nanos / 1000000u, d.nanos % 1000000u, 6, "ms");
  if (d.nanos >= 1000u) return with_fraction(d.nanos / 1000u, d.nanos % 1000u, 3, "\u00b5s");
  return std::to_string(d.nanos) + "ns";
}

ResourceError ResourceError::time(Duration limit, Duration used) {
  ResourceError e;
  e.kind_ = Kind::Time;
  e.time_limit_ = limit;
  e.time_used_ = used;
  return e;
}

ResourceError ResourceError::memory(uint64_t limit, uint64_t requested) {
  ResourceError e;
  e.kind_ = Kind::Memory;
  e.limit_ = limit;
  e.amount_ = requested;
  return e;
}

ResourceError ResourceError::recursion(uint64_t limit, uint64_t depth) {
  ResourceError e;
  e.kind_ = Kind::Recursion;
  e.limit_ = limit;
  e.amount_ = depth;
  return e;
}

std::string ResourceError::display() const {
  switch (kind_) {
    case Kind::Time:
      return "time limit exceeded: " + format_duration(time_used_) + " > " + format_duration(time_limit_);
    case Kind::Memory: return memory_text(amount_, limit_);
    case Kind::Recursion: return "maximum recursion depth exceeded";
  }
  fatal("invalid ResourceError variant");
}

// Time and memory failures become uncatchable errors, while a recursion failure goes through
// RunError::exc. The limits survive only as display() text, and for recursion not even there.
RunError ResourceError::into_run_error() const {
  ExceptionRaise raise;
  switch (kind_) {
    case Kind::Time:
      raise.exc = make_exception(ExcType::TimeoutError, display());
      return RunError::uncatchable(std::move(raise));
    case Kind::Memory:
      raise.exc = make_exception(ExcType::MemoryError, display());
      return RunError::uncatchable(std::move(raise));
    case Kind::Recursion:
      raise.exc = make_exception(ExcType::RecursionError, display());
      return RunError::exc(std::move(raise));
  }
  fatal("invalid ResourceError variant");
}

Duration ResourceTracker::time_used() const {
  if (!clock_start) return time_used_total;
  return add_durations(time_used_total, Duration::from_steady(std::chrono::steady_clock::now() - *clock_start));
}

// Restarting a running clock replaces its start point, so call pause_clock() first to keep the
// span already elapsed.
void ResourceTracker::start_clock() { clock_start = std::chrono::steady_clock::now(); }

void ResourceTracker::pause_clock() {
  if (!clock_start) return;
  // Must precede the reset: time_used() reads clock_start, and without it the running span would
  // be lost.
  time_used_total = time_used();
  clock_start.reset();
}

Result<void, ResourceError> ResourceTracker::check_time() const {
  if (!time_limit) return {};
  const Duration used = time_used();
  // Using exactly the limit still passes.
  if (*time_limit < used) return err(ResourceError::time(*time_limit, used));
  return {};
}

Result<void, ResourceError> ResourceTracker::check_memory(uint64_t requested) const {
  const uint64_t limit = memory_limit ? *memory_limit : kBuiltinMemoryCeiling;
  if (limit < requested) return err(ResourceError::memory(limit, requested));
  return {};
}

Result<void, ResourceError> ResourceTracker::check_recursion(uint64_t depth) const {
  const uint64_t limit = effective_recursion_limit();
  // With a limit of 1000, depth 999 passes and depth 1000 fails, reported as 1001. A limit of 0
  // refuses even depth 0.
  if (depth >= limit) return err(ResourceError::recursion(limit, depth + 1));
  return {};
}

namespace {

// The lead byte carries the top bits and each following byte six more: U+00B5 gives 0xC0 | 2 and
// 0x80 | 0x35, the bytes C2 B5.
std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Clamps at the maximum, since a wrapped, small total would slip under a cap.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<uint64_t>::max() : s;
}

Result<void, SimpleException> cap_error(uint64_t total, uint64_t cap) {
  return err(make_exception(ExcType::MemoryError, memory_text(total, cap)));
}

}  // namespace

Result<void, SimpleException> PrintWriter::write_str(std::string text) {
  if (std::holds_alternative<Disabled>(sink_)) return {};
  if (std::holds_alternative<Stdout>(sink_)) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return {};
  }
  if (auto* c = std::get_if<Collect>(&sink_)) {
    const uint64_t total = saturating_add(c->text.size(), text.size());
    // The cap covers text already held plus the new text, and a refused text is not stored even in
    // part. With a cap of 10 and 8 bytes held, 2 more fit, while 3 fail as "11 bytes > 10 bytes".
    if (c->cap && *c->cap < total) return cap_error(total, *c->cap);
    c->text += text;
    return {};
  }
  if (auto* ch = std::get_if<Chunks>(&sink_)) {
    uint64_t total = 0;
    // Recounted on each write because chunk_list() lets the embedder change the list; chunks of
    // other streams count towards the cap too.
    for (const Chunk& k : ch->list) total = saturating_add(total, k.text.size());
    total = saturating_add(total, text.size());
    if (ch->cap && *ch->cap < total) return cap_error(total, *ch->cap);
    // Extends only the last chunk, so output keeps its order relative to other streams: after a
    // chunk of another stream a new one is started.
    if (!ch->list.empty() && ch->list.back().stream == 0) {
      ch->list.back().text += text;
    } else {
      ch->list.push_back(Chunk{0, std::move(text)});
    }
    return {};
  }
  return std::get<CallbackSink>(sink_).cb(text);
}

// A character is stored as its UTF-8 encoding; print() passes only the space
// and the newline, for which that is the single byte.
Result<void, SimpleException> PrintWriter::write_char(char32_t c) { return write_str(utf8_of(c)); }

const std::string& PrintWriter::collected() const {
  // Static, so the returned reference stays valid for sinks that collect no text.
  static const std::string kEmpty;
  if (const auto* c = std::get_if<Collect>(&sink_)) return c->text;
  return kEmpty;
}

std::vector<PrintWriter::Chunk>* PrintWriter::chunk_list() {
  // The pointer leads into this writer's own sink, so it must not outlive the writer; other sinks
  // yield null.
  if (auto* ch = std::get_if<Chunks>(&sink_)) return &ch->list;
  return nullptr;
}

}  // namespace jeq::interp
