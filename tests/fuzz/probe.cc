/*
 * Runs one program through the in-process engine and turns anything that must not happen into a
 * Finding. A probe builds a config from the limits, lays a new overlay over one shared workspace
 * snapshot, executes the source, then looks for a fatal fault, a leak, a missed deadline, a result
 * or exception that changes on the wire, and a failing diff, in that order, keeping the first hit.
 * The heap audit reports through the global g_leak, which a probe clears before its run and reads
 * after it, so install_probe must come first and probes must not overlap.
 */
#include "probe.h"

#include <chrono>
#include <memory>

#include "base/fatal.h"
#include "engine/bridge/admission.h"
#include "engine/bridge/in_process.h"
#include "engine/proto/event.h"
#include "engine/proto/exception_wire.h"
#include "engine/proto/frame.h"
#include "interp/heap/heap.h"
#include "interp/vm/run.h"
#include "support/engine_fixture.h"
#include "unicode/utf8.h"

namespace jeq::fuzz {
namespace {

using engine::TeskError;
using interp::TeskObject;

// What the heap audit of the last finished run saw wrong; empty when clean.
std::string g_leak;

// Collects cycles first, so that objects held only by each other do not count as left over. Both
// checks write into one message: with two objects and 48 charged bytes remaining it reads "2 heap
// objects left, first <kind>; 48 bytes still charged".
void audit_finished_heap(interp::Heap& heap) {
  heap.collect_cycles();
  uint64_t alive = 0;
  std::string first;
  // Walks the ids from 1 up to, but not including, next_id. Ids whose object is gone are skipped
  // before get is called on them.
  for (uint64_t id = 1; id < heap.next_id(); ++id) {
    if (!heap.is_live(id)) continue;
    // The post-increment makes this true only for the first live object, whose kind is the one
    // named in the message.
    if (alive++ == 0) first = std::string(interp::heap_kind_name(heap.get(id).kind()));
  }
  if (alive != 0) g_leak = std::to_string(alive) + " heap objects left, first " + first;
  // Checked apart from the object count, since charges can remain when no object does.
  if (heap.account().live() != 0)
    g_leak += (g_leak.empty() ? "" : "; ") + std::to_string(heap.account().live()) + " bytes still charged";
}

// The workspace every run starts from: text in several shapes, bytes that
// are no UTF-8, nested and empty directories, protected files, and links
// to a file, to a directory, to nothing and to themselves.
vfs::SnapshotPtr workspace() {
  // Built on the first call and kept for the life of the process; later calls copy the pointer
  // only.
  static const vfs::SnapshotPtr snapshot = [] {
    auto blobs = std::make_shared<vfs::testing::MemoryBlobs>();
    // The bytes of bin.dat are given with an explicit length of 3 because the first one is NUL,
    // which would end a plain C string.
    return engine::testing::FixtureTree()
        .file("notes.txt", "a\xc3\xa9\nb\n")
        .file("data.json", "{\"k\": [1, 2.5, null, \"s\"]}\n")
        .file("src/app.py", "def main():\n    return 1\n")
        .file("bin.dat", std::string("\x00\xff\xfe", 3))
        .file("empty.txt", "")
        .file("crlf.txt", "a\r\nb\rc")
        .file("bom.txt", "\xef\xbb\xbfx = 1\n")
        .file("spaced name \xc3\xbc.txt", "\xf0\x9f\x98\x80\n")
        .file("big.txt", std::string(100000, 'x'))
        .file("a/b/c/d.txt", "deep\n", 0600)
        .file(".env", "SECRET=1\n")
        .file(".git/config", "[core]\n")
        .dir("empty")
        .link("link", "notes.txt")
        .link("dirlink", "src")
        .link("dangling", "missing.txt")
        .link("loop", "loop")
        .snapshot(blobs);
  }();
  return snapshot;
}

// Caps as large as a worker's limits allow: what the check looks for is a
// frame the protocol cannot read, not one a budget refuses.
constexpr engine::FrameCaps kCaps{1u << 30, 1u << 30, 1u << 30, 1u << 30, 1u << 30};

// An event as the worker would send it, read back as the host reads it.
std::optional<engine::ChildEvent> through_the_wire(const engine::ChildEvent& event, std::string& why) {
  // On failure the reason goes into `why` and nothing is returned; on success `why` is left alone.
  // Callers put `why` into their finding's text.
  auto frame = engine::encode_event_frame(event);
  if (!frame.ok()) {
    why = "the event does not encode: " + frame.error().text();
    return std::nullopt;
  }
  // The decoder takes the frame's body alone, so the four bytes in front of it are skipped.
  engine::ReaderItem item = engine::decode_frame_body(ByteView(frame->data() + 4, frame->size() - 4), kCaps);
  if (auto* e = std::get_if<engine::ReaderItem::Event>(&item.item)) return std::move(e->event);
  if (auto* f = std::get_if<engine::ReaderItem::Failed>(&item.item)) why = f->text.substr(0, 300);
  else why = "the frame is refused by its size";
  return std::nullopt;
}

// A worker would carry the result back as the in-process run hands it over.
std::optional<Finding> check_result_crosses(const TeskObject& result) {
  // Works on a copy, as the cut changes the object in place and the untouched result is needed for
  // the depth comparison below.
  TeskObject sent = result.clone();
  engine::cut_to_wire_depth(sent);
  std::string why;
  auto back = through_the_wire(engine::complete_event(sent.clone()), why);
  if (!back) return Finding{"wire", "a result does not cross: " + why};
  const auto* complete = back->as<engine::CompleteEvent>();
  if (complete == nullptr || !complete->value.object) return Finding{"wire", "a result crosses without its value"};
  // The cut must not change the verdict: a result too deep before crossing has to be still too
  // deep after it, and one that passed has to pass again. Only ok() is compared, not the error
  // text.
  if (engine::check_result_depth(result, true).ok() != engine::check_result_depth(*complete->value.object, true).ok())
    return Finding{"wire", "a result's depth check differs after crossing"};
  return std::nullopt;
}

// A worker would report the program's exception with the same traceback.
std::optional<Finding> check_exception_crosses(const interp::TeskException& raised, uint64_t max_bytes) {
  // Rendered from the original before anything is sent; this text is what the far side's traceback
  // must equal byte for byte.
  std::string here;
  engine::render_traceback(raised, here);
  std::string why;
  // Put together field by field with a clone of the data, because `raised` is const and the event
  // takes its exception by move.
  interp::TeskException sent{raised.exc_type, raised.message, raised.data.clone(), raised.traceback};
  auto back = through_the_wire(engine::error_event(std::move(sent)), why);
  if (!back) return Finding{"wire", "an exception does not cross: " + why};
  const auto* event = back->as<engine::ErrorEvent>();
  if (event == nullptr) return Finding{"wire", "an exception crosses as another event"};
  // Takes the host's path from event to error under the run's own exception cap. Anything but an
  // interpreter error coming out of it is a finding.
  const TeskError there = engine::raised_exception_to_error(*event, max_bytes);
  const auto* interpreter = there.as<TeskError::Interpreter>();
  if (interpreter == nullptr) return Finding{"wire", "an exception crosses as: " + there.text().substr(0, 300)};
  std::string rendered;
  engine::render_traceback(interpreter->exception, rendered);
  if (rendered != here) return Finding{"wire", "an exception's traceback changes when it crosses"};
  return std::nullopt;
}

using CapField = uint64_t engine::EngineBudget::*;
// Pairs each cap's name with a pointer to its budget member, so that probe can set a cap by name
// and cap_names can list them from the same table. A cap added here shows up in both.
const std::vector<std::pair<std::string, CapField>>& cap_fields() {
  static const std::vector<std::pair<std::string, CapField>> fields = {
      {"max_program_bytes", &engine::EngineBudget::max_program_bytes},
      {"max_os_calls", &engine::EngineBudget::max_os_calls},
      {"max_read_bytes", &engine::EngineBudget::max_read_bytes},
      {"max_write_bytes", &engine::EngineBudget::max_write_bytes},
      {"max_io_call_bytes", &engine::EngineBudget::max_io_call_bytes},
      {"max_path_bytes", &engine::EngineBudget::max_path_bytes},
      {"max_directory_entries", &engine::EngineBudget::max_directory_entries},
      {"max_output_bytes", &engine::EngineBudget::max_output_bytes},
      {"max_result_bytes", &engine::EngineBudget::max_result_bytes},
      {"max_exception_bytes", &engine::EngineBudget::max_exception_bytes},
  };
  return fields;
}

}  // namespace

// Derived once from cap_fields, in the same order; the reference stays valid for the whole
// process.
const std::vector<std::string>& cap_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, field] : cap_fields()) out.push_back(name);
    return out;
  }();
  return names;
}

// Also builds the workspace snapshot now, so that the first probe finds it ready.
void install_probe() {
  interp::set_finished_heap_observer(audit_finished_heap);
  (void)workspace();
}

// Returns at the first fatal, leak or deadline finding, with the outcome still at its default of
// Completed; the outcome tells something only once those checks have passed.
Probed probe(const std::string& source, const Limits& limits) {
  engine::EngineConfig config = engine::EngineConfig::make("/workspace");
  // Milliseconds to nanoseconds: the default of 100 becomes 100,000,000.
  config.budget.max_duration = interp::Duration::from_nanos(limits.time_ms * 1000000);
  config.budget.max_memory_bytes = limits.memory_bytes;
  config.budget.max_recursion_depth = limits.recursion;
  // Set before the loop, so that a "max_os_calls" entry in limits.caps replaces it.
  config.budget.max_os_calls = 200;
  // Goes through the known caps and looks each up in the limits, so a name in limits.caps that is
  // not in the table has no effect.
  for (const auto& [name, field] : cap_fields()) {
    if (auto it = limits.caps.find(name); it != limits.caps.end()) config.budget.*field = it->second;
  }

  Probed p;
  // Drops what an earlier run left, which would otherwise be reported against this program.
  g_leak.clear();
  vfs::Overlay overlay(workspace());
  const auto start = std::chrono::steady_clock::now();
  std::optional<engine::RunRecord> run;
  try {
    run = engine::execute_in_process(source, overlay, config);
  } catch (const InternalFault& f) {
    // elapsed_ms stays 0 here, since the time is taken only after a run that returns.
    p.finding = Finding{"fatal", f.text()};
    return p;
  }
  p.elapsed_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  if (!g_leak.empty()) {
    p.finding = Finding{"leak", g_leak};
    return p;
  }
  // With the default limit of 100 ms and a grace of 5000, a run of 5100 ms still passes and one of
  // 5101 is reported.
  if (p.elapsed_ms > limits.time_ms + kDeadlineGraceMs) {
    p.finding = Finding{"deadline", "the run took " + std::to_string(p.elapsed_ms) + " ms under a limit of " +
                                        std::to_string(limits.time_ms) + " ms"};
    return p;
  }
  // Encoding, decoding and the diff can raise an internal fault too, so they get their own guard.
  // The outcome is set before each check and therefore survives such a fault.
  try {
    if (run->completed()) {
      p.outcome = Outcome::Completed;
      p.finding = check_result_crosses(run->result);
    } else if (const auto* failed = run->failure->as<TeskError::Interpreter>()) {
      // A program that fails to compile arrives as an interpreter error as well; only the phase
      // tells it from one that raised while running.
      p.outcome = failed->phase == engine::TeskPhase::Compile ? Outcome::CompileError : Outcome::Raised;
      // A worker is only ever handed text (its request refuses other bytes),
      // so only then can its exception quote the program.
      if (unicode::check_utf8(source).ok())
        p.finding = check_exception_crosses(failed->exception, config.budget.max_exception_bytes);
    } else {
      p.outcome = Outcome::HostFailure;
    }
    // The diff is taken for failed runs too, but not when the wire check already has a finding,
    // which it would overwrite.
    if (!p.finding) {
      auto diff = overlay.canonical_diff();
      if (!diff.ok()) p.finding = Finding{"diff", diff.error().text()};
    }
  } catch (const InternalFault& f) {
    p.finding = Finding{"fatal", f.text()};
  }
  return p;
}

}  // namespace jeq::fuzz
