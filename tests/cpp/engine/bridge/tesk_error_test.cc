/*
 * These tests fix the exact text of engine errors, the rendering of Python tracebacks and the
 * default engine settings. Small helpers build exceptions and frames by hand, so no program has to
 * run. The frames pass through the traceback renderer, either directly or inside an interpreter
 * error, whose text adds the failing phase in front. Since whole strings are compared, a changed
 * space or caret fails a test.
 */
#include "engine/bridge/tesk_error.h"

#include <gtest/gtest.h>

#include "engine/bridge/engine_config.h"

namespace jeq::engine {
namespace {

using interp::ExcType;
using interp::StackFrame;
using interp::TeskException;

// A missing message and an empty one are different inputs: the first renders as the bare type
// name, the second keeps the colon and space after it.
TeskException exception(ExcType type, std::optional<std::string> message, std::vector<StackFrame> frames = {}) {
  TeskException e;
  e.exc_type = type;
  e.message = std::move(message);
  e.traceback = std::move(frames);
  return e;
}

// Builds a frame whose range stays on one line; a test that needs a longer range moves the end
// line afterwards. Without a preview the pointer stays null and only the location line is
// rendered.
StackFrame frame(uint32_t line, uint32_t start_col, uint32_t end_col, std::optional<std::string> preview,
                 std::optional<std::string> name = "f", std::string file = "<jeq>") {
  StackFrame f;
  f.filename = std::move(file);
  f.frame_name = std::move(name);
  f.start = {line, start_col};
  f.end = {line, end_col};
  if (preview) f.preview_line = std::make_shared<const std::string>(*preview);
  return f;
}

std::string rendered(const TeskException& e) {
  std::string out;
  // The renderer writes into the caller's string instead of returning one.
  render_traceback(e, out);
  return out;
}

TEST(TeskError, TextsOfEveryVariant) {
  struct Case {
    TeskError error;
    std::string text;
  };
  // A budget error takes the limit before the amount reached, but its text prints the amount
  // first: {16384, 20000} reads "20000 > 16384". An exception without frames is rendered without
  // the traceback heading.
  Case cases[] = {
      {TeskError::budget({LimitKind::PathBytes, 16384, 20000}),
       "execution budget failure: path bytes limit exceeded: 20000 > 16384"},
      {TeskError::budget({LimitKind::OsCalls, 10000, 10001}),
       "execution budget failure: OS calls limit exceeded: 10001 > 10000"},
      {TeskError::unsupported(kUnsupportedExternalCall, "f"), "unsupported Tesk external function call: f"},
      {TeskError::unsupported(kUnsupportedFutureResolution), "unsupported Tesk future resolution"},
      {TeskError::worker(WorkerFailureKind::Timeout, "worker wall-clock deadline exceeded"),
       "Tesk worker Timeout failure: worker wall-clock deadline exceeded"},
      {TeskError::worker(WorkerFailureKind::Protocol, "x"), "Tesk worker Protocol failure: x"},
      {TeskError::vfs(vfs::VfsError(vfs::vfs_error::RootImmutable{})),
       "internal VFS failure: " + vfs::VfsError(vfs::vfs_error::RootImmutable{}).text()},
      {TeskError::interpreter(TeskPhase::Runtime, exception(ExcType::ValueError, "bad")),
       "Tesk Runtime failure: ValueError: bad"},
      {TeskError::interpreter(TeskPhase::Compile, exception(ExcType::SyntaxError, std::nullopt)),
       "Tesk Compile failure: SyntaxError"},
      {TeskError::interpreter(TeskPhase::Runtime, exception(ExcType::KeyError, "")),
       "Tesk Runtime failure: KeyError: "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(TeskError, LimitNamesInCodeOrder) {
  // The position in this list is the enumerator's value, and the loop runs up to kLimitKindCount.
  // A new limit kind therefore needs its name here at the same position.
  const char* names[] = {"program bytes",   "OS calls",         "read bytes",     "write bytes",
                         "read call bytes", "write call bytes", "path bytes",     "directory entries",
                         "output bytes",    "result bytes",     "exception bytes"};
  for (uint8_t k = 0; k < kLimitKindCount; ++k) EXPECT_EQ(limit_kind_name(static_cast<LimitKind>(k)), names[k]);
  // Reaching a limit is allowed: 10 of 10 passes, and 11 is the first amount reported.
  EXPECT_EQ(check_limit(LimitKind::ReadBytes, 10, 10), std::nullopt);
  EXPECT_EQ(check_limit(LimitKind::ReadBytes, 10, 11), (LimitExceeded{LimitKind::ReadBytes, 10, 11}));
}

TEST(TeskError, RendersATracebackFrameWithItsCaret) {
  // Columns count from 1 and the end is exclusive, so 5 to 28 gives 28 - 5 = 23 tildes, the exact
  // length of the raise statement after its four spaces.
  auto e = exception(ExcType::ValueError, "bad", {frame(2, 5, 28, "    raise ValueError(\"bad\")")});
  EXPECT_EQ(TeskError::interpreter(TeskPhase::Runtime, std::move(e)).text(),
            "Tesk Runtime failure: Traceback (most recent call last):\n"
            "  File \"<jeq>\", line 2, in f\n"
            "    raise ValueError(\"bad\")\n"
            "    " +
                std::string(23, '~') +
                "\n"
                "ValueError: bad");
}

TEST(TeskError, RepeatedLinesAreShortened) {
  auto frames = [](size_t n) {
    std::vector<StackFrame> v;
    // Columns differ: they do not count for "the same line".
    for (size_t i = 0; i < n; ++i) v.push_back(frame(3, 1 + static_cast<uint32_t>(i), 9, std::nullopt));
    return v;
  };
  const std::string one = "  File \"<jeq>\", line 3, in f\n";
  EXPECT_EQ(rendered(exception(ExcType::RecursionError, "x", frames(3))),
            "Traceback (most recent call last):\n" + one + one + one + "RecursionError: x");
  EXPECT_EQ(rendered(exception(ExcType::RecursionError, "x", frames(4))),
            "Traceback (most recent call last):\n" + one + one + one +
                "  [Previous line repeated 1 more times]\nRecursionError: x");
  // Three frames are written out and the rest are counted, so ten give 10 - 3 = 7 repeats.
  EXPECT_EQ(rendered(exception(ExcType::RecursionError, "x", frames(10))),
            "Traceback (most recent call last):\n" + one + one + one +
                "  [Previous line repeated 7 more times]\nRecursionError: x");

  // A frame on another line, or in another function, starts a new run.
  auto mixed = frames(4);
  // The frame of "g" splits the four equal frames into two runs of two. Neither run goes beyond
  // three, so nothing is shortened.
  mixed.insert(mixed.begin() + 2, frame(3, 1, 2, std::nullopt, "g"));
  EXPECT_EQ(rendered(exception(ExcType::RecursionError, "x", std::move(mixed))),
            "Traceback (most recent call last):\n" + one + one + "  File \"<jeq>\", line 3, in g\n" + one + one +
                "RecursionError: x");
}

TEST(TeskError, CaretAndPreviewForms) {
  struct Case {
    StackFrame f;
    std::string text;
  };
  // The range ends on the next line, so no caret line is drawn. Both preview lines keep their own
  // indentation behind four added spaces, and the carriage return and final newline are dropped.
  StackFrame multi = frame(4, 1, 3, "  x = (1 +\r\n    2)\n");
  multi.end.line = 5;
  StackFrame hidden = frame(1, 1, 5, "pass");
  // Hiding the caret removes only the tilde line; the preview is still shown.
  hidden.hide_caret = true;
  // A frame without a name is shown as "<module>".
  StackFrame anonymous = frame(1, 1, 5, std::nullopt, std::nullopt);
  StackFrame unnamed = frame(1, 1, 5, std::nullopt);
  // This flag wins over the name "f" that the frame still carries, and drops the whole ", in"
  // part.
  unnamed.hide_frame_name = true;
  // A one-line preview loses its own indentation and gets four spaces. The tilde count remains end
  // minus start even when the start lies in the indentation: 9 - 2 = 7. With columns 3 and 3 the
  // difference is zero, yet one tilde is drawn, two places into the text.
  Case cases[] = {
      // A start column inside the indentation: exactly four spaces.
      {frame(1, 2, 9, "    x = 1"), "  File \"<jeq>\", line 1, in f\n    x = 1\n    ~~~~~~~\n"},
      // Equal columns: one tilde.
      {frame(1, 3, 3, "x = 1"), "  File \"<jeq>\", line 1, in f\n    x = 1\n      ~\n"},
      {multi, "  File \"<jeq>\", line 4, in f\n      x = (1 +\n        2)\n"},
      {hidden, "  File \"<jeq>\", line 1, in f\n    pass\n"},
      {anonymous, "  File \"<jeq>\", line 1, in <module>\n"},
      {unnamed, "  File \"<jeq>\", line 1\n"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(rendered(exception(ExcType::Exception, std::nullopt, {c.f})),
              "Traceback (most recent call last):\n" + c.text + "Exception");
  }
}

// Only the virtual root is passed in; the other values checked here are defaults that programs
// meet unless a caller changes them.
TEST(EngineConfig, Defaults) {
  const EngineConfig c = EngineConfig::make("/workspace");
  EXPECT_EQ(c.virtual_root, "/workspace");
  EXPECT_EQ(c.script_name, "<jeq>");
  EXPECT_EQ(c.protected_paths, policy::ProtectedPathSet::builtin());
  EXPECT_EQ(c.budget.max_os_calls, 10000u);
  EXPECT_EQ(c.budget.max_path_bytes, 16384u);
  EXPECT_EQ(c.budget.max_io_call_bytes, 4194304u);
  EXPECT_EQ(c.budget.max_exception_bytes, 262144u);
  EXPECT_EQ(c.budget.max_duration, (interp::Duration{1, 0}));
  std::vector<std::pair<std::string, std::string>> env(c.environ.begin(), c.environ.end());
  // PWD has the same value as the virtual root. The pairs are compared in the container's
  // iteration order, so HOME has to come first.
  EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{{"HOME", "/home/jeq"}, {"PWD", "/workspace"}}));
}

}  // namespace
}  // namespace jeq::engine
