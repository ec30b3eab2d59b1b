/*
 * Runs OS calls of the interpreted program against an in-memory overlay and compares each outcome,
 * rendered as one line of text, with the expected one. The raw outcome of execute_os_call shows
 * denials and limits as such; finish_os_call then turns them into what the program sees and
 * updates the meter and the denial list, and serve_os_call adds the call count and the effect
 * origin. The overlay is a snapshot taken on first use, so a test must add files and set name
 * limits before its first call. Usage counters and overlay changes carry over from call to call
 * within a test, which makes the order of the calls matter.
 */
#include "engine/bridge/os_bridge.h"

#include <gtest/gtest.h>

#include <functional>

#include "bridge_fixture.h"

namespace jeq::engine::testing {
namespace {

using interp::FileAccess;
using interp::FileMode;
using interp::OsFunction;
using interp::TeskObject;

// Gives each test a tree with plain files, a protected .env, version-control metadata and a link.
// Tests count these entries: the root has seven, so adding one here changes the expected listing
// and its charge.
class OsBridgeTest : public BridgeTest {
 protected:
  OsBridgeTest() {
    tree()
        .file("README.md", "hello")
        .file(".env", "SECRET=1")
        .file("f", "abc")
        .file("d/x", "1")
        .file("a", "A")
        .file(".git/HEAD", "ref")
        .link("l", "f");
  }

  // The outcome as the program sees it, after finish_os_call.
  std::string finished(OsCallOutcome o) {
    // Finishing changes state: a denial is counted in usage_ and appended to denials_, and comes
    // back as a PermissionError. A test that needs the raw denial, with its pattern and access
    // kind, uses describe instead.
    FinishedCall f = finish_os_call(std::move(o), usage_, denials_);
    if (const auto* v = f.as<FinishedCall::Value>()) return "value " + interp::testing::render_tesk(v->value);
    if (const auto* r = f.as<FinishedCall::Raise>())
      return "raise " + std::string(interp::exc_type_name(r->exception.exc_type)) + ": " +
             r->exception.message.value_or("");
    return "fail " + f.as<FinishedCall::Fail>()->error.text();
  }
};

// The same refused path gets two answers: the four predicates say False, while other calls raise.
// The explicit length in std::string("x\0", 2) keeps the null byte, which a plain literal would
// lose.
TEST_F(OsBridgeTest, RefusedPathsAreNotThereForPredicatesButRaiseElsewhere) {
  for (const std::string& text : {std::string("/etc/passwd"), std::string("/"), std::string("../x"),
                                  std::string("x\0", 2), std::string("/workspace/../x")}) {
    for (OsFunction f :
         {OsFunction::PathExists, OsFunction::PathIsFile, OsFunction::PathIsDir, OsFunction::PathIsSymlink})
      EXPECT_EQ(os_text(f, text), "value False") << text;
  }
  // The message quotes the path as the program wrote it, not a normalized form.
  EXPECT_EQ(os_text(OsFunction::PathStat, "/etc/passwd"),
            "raise PermissionError: [Errno 13] Permission denied: '/etc/passwd'");
  EXPECT_EQ(os_text(OsFunction::PathStat, "/"), "raise PermissionError: [Errno 13] Permission denied: '/'");
  EXPECT_EQ(os_text(OsFunction::PathStat, "../x"), "raise PermissionError: [Errno 13] Permission denied: '../x'");
  EXPECT_EQ(os_text(OsFunction::PathStat, std::string("x\0", 2)),
            "raise ValueError: stat: embedded null character in path");
  EXPECT_EQ(os_text(OsFunction::PathReadText, std::string("x\0", 2)), "raise ValueError: embedded null byte");
  // The null byte is in the second path, and the message says so with "dst".
  EXPECT_EQ(describe(os(OsFunction::PathRename, interp::OsRenameArgs{"a", std::string("b\0", 2)})),
            "raise ValueError: rename: embedded null character in dst");
  EXPECT_EQ(effect_count(), 0u);
  // Even a predicate reports the path-bytes limit first.
  EXPECT_EQ(os_text(OsFunction::PathExists, std::string(16385, '\0')),
            "limit path bytes limit exceeded: 16385 > 16384");
}

// The link l points to the file f, yet it counts as neither file nor directory: the predicates
// look at the link itself and do not follow it.
TEST_F(OsBridgeTest, Predicates) {
  struct Case {
    std::string path;
    const char* exists;
    const char* file;
    const char* dir;
    const char* link;
  };
  const Case cases[] = {
      {"f", "True", "True", "False", "False"},          {"/workspace/d", "True", "False", "True", "False"},
      {"l", "True", "False", "False", "True"},          {"missing", "False", "False", "False", "False"},
      {"/workspace", "True", "False", "True", "False"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os_text(OsFunction::PathExists, c.path), std::string("value ") + c.exists) << c.path;
    EXPECT_EQ(os_text(OsFunction::PathIsFile, c.path), std::string("value ") + c.file) << c.path;
    EXPECT_EQ(os_text(OsFunction::PathIsDir, c.path), std::string("value ") + c.dir) << c.path;
    EXPECT_EQ(os_text(OsFunction::PathIsSymlink, c.path), std::string("value ") + c.link) << c.path;
  }
}

TEST_F(OsBridgeTest, ProtectedPathsAreDeniedCountedAndListed) {
  // The program wrote an absolute path, but the message and the denial record name it relative to
  // the workspace root.
  EXPECT_EQ(finished(os_path(OsFunction::PathExists, "/workspace/.env")),
            "raise PermissionError: [Errno 13] Permission denied: '.env'");
  EXPECT_EQ(usage_.denied_accesses, 1u);
  ASSERT_EQ(denials_.size(), 1u);
  EXPECT_EQ(denials_[0], (DeniedAccess{".env", "**/.env", policy::AccessKind::Metadata}));
  // The denial comes before any node is looked at, so not even a metadata read is recorded.
  EXPECT_EQ(effect_count(), 0u);

  // A listing leaves the protected entry out silently, but charges it.
  EXPECT_EQ(os_text(OsFunction::PathIterdir, "."),
            "value [PosixPath('/workspace/.git'), PosixPath('/workspace/README.md'), PosixPath('/workspace/a'), "
            "PosixPath('/workspace/d'), PosixPath('/workspace/f'), PosixPath('/workspace/l')]");
  // Six entries are listed and the hidden .env is the seventh charged.
  EXPECT_EQ(usage_.directory_entries, 7u);
  EXPECT_EQ(denials_.size(), 1u);

  // A protected rename destination: the source stays.
  const size_t before = effect_count();
  // The source is allowed, so the refusal comes from the destination and carries the access kind
  // RenameTo.
  EXPECT_EQ(describe(os(OsFunction::PathRename, interp::OsRenameArgs{"a", ".env"})), "denied .env **/.env RenameTo");
  EXPECT_TRUE(exists("a"));
  // Version-control metadata: readable, not writable (Create is asked first).
  EXPECT_EQ(os_text(OsFunction::PathReadText, ".git/HEAD"), "value 'ref'");
  EXPECT_EQ(describe(os(OsFunction::PathWriteText, interp::OsTextWrite{".git/HEAD", "x"})),
            "denied .git/HEAD .git/** Create");
  // With parents set, the final path is checked before anything is created. Had the missing
  // parents been made first, the effect count at the end would be higher.
  EXPECT_EQ(describe(os(OsFunction::PathMkdir, interp::OsMkdirArgs{".git/new/deeper", true, true})),
            "denied .git/new/deeper .git/** Create");
  EXPECT_EQ(describe(os(OsFunction::PathMkdir, interp::OsMkdirArgs{"fresh/.env/x", true, true})),
            "denied fresh/.env/x **/.env/** Create");
  EXPECT_EQ(describe(os(OsFunction::PathMkdir, interp::OsMkdirArgs{"fresh/.env.local/x", true, true})),
            "denied fresh/.env.local/x **/.env.*/** Create");
  // No secrets directory exists in the tree; the denial rests on the path alone.
  EXPECT_EQ(describe(os(OsFunction::Open, interp::OsOpenArgs{"secrets/a", FileMode{FileAccess::Read, false}})),
            "denied secrets/a **/secrets/** Read");
  EXPECT_EQ(effect_count(), before + 2);  // the read of .git/HEAD: metadata and content
}

// Covers four ways for UTF-8 to fail: a bad byte right after a lead byte, a bad byte after one
// good continuation byte, a sequence cut off by the end of the file, and a byte that can't start a
// sequence. The end is exclusive in the data but inclusive in the message: start 2 and end 4 read
// as "position 2-3".
TEST_F(OsBridgeTest, ReadTextDecodesUtf8OrRaisesWithData) {
  struct Case {
    std::string bytes;
    std::string message;
    size_t start, end;
    std::string reason;
  };
  const Case cases[] = {
      {"\xe2\x28\xa1", "byte 0xe2 in position 0: invalid continuation byte", 0, 1, "invalid continuation byte"},
      {"\xf0\x90\x28", "bytes in position 0-1: invalid continuation byte", 0, 2, "invalid continuation byte"},
      {"ab\xe2\x82", "bytes in position 2-3: unexpected end of data", 2, 4, "unexpected end of data"},
      {"\xff", "byte 0xff in position 0: invalid start byte", 0, 1, "invalid start byte"},
  };
  // The files go in before the first read, because that read builds the overlay from the tree as
  // it then stands.
  for (size_t i = 0; i < std::size(cases); ++i) tree().file("bad" + std::to_string(i), cases[i].bytes);
  tree().file("good", "h\xc3\xa9llo");
  EXPECT_EQ(os_text(OsFunction::PathReadText, "good"), "value 'h\xc3\xa9llo'");
  // bad3 is the lone byte 0xff. Reading bytes does no decoding, so it succeeds where reading text
  // raises.
  EXPECT_EQ(os_text(OsFunction::PathReadBytes, "bad3"), "value b'\\xff'");
  for (size_t i = 0; i < std::size(cases); ++i) {
    OsCallOutcome o = os_path(OsFunction::PathReadText, "bad" + std::to_string(i));
    ASSERT_NE(o.as<OsCallOutcome::Raise>(), nullptr);
    const interp::TeskException& e = o.as<OsCallOutcome::Raise>()->exception;
    EXPECT_EQ(e.exc_type, interp::ExcType::UnicodeDecodeError);
    EXPECT_EQ(e.message, "'utf-8' codec can't decode " + cases[i].message);
    const interp::UnicodeErrorData* data = e.data.as_unicode();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->encoding, "utf-8");
    const auto* object = std::get_if<std::vector<uint8_t>>(&data->object);
    ASSERT_NE(object, nullptr);
    // The exception carries the whole content of the file, not just the bytes that failed to
    // decode.
    EXPECT_EQ(std::string(object->begin(), object->end()), cases[i].bytes);
    EXPECT_EQ(data->start, cases[i].start);
    EXPECT_EQ(data->end, cases[i].end);
    EXPECT_EQ(data->reason, cases[i].reason);
  }
}

// A call refused before it looked at any node (a protected path, a path
// outside the workspace, a budget) depends on nothing; the same call that
// failed on what it found depends on that node.
TEST_F(OsBridgeTest, OnlyCallsThatLookedAtANodeDependOnIt) {
  EngineBudget b = config_.budget;
  // Four bytes per call make the five-byte write in the table fail on its budget.
  b.max_io_call_bytes = 4;
  set_budget(b);
  // The calls are stored as functions, so each runs inside the loop and is checked right after it.
  // Most of the protected paths named here do not exist in the tree, which shows that the refusal
  // doesn't depend on a node.
  const std::vector<std::pair<std::string, std::function<OsCallOutcome()>>> refused = {
      {"listdir of a protected path", [&] { return os_path(OsFunction::PathIterdir, "d/.env"); }},
      {"unlink of a protected path", [&] { return os_path(OsFunction::PathUnlink, "d/.env"); }},
      {"rmdir of a protected path", [&] { return os_path(OsFunction::PathRmdir, "secrets/x"); }},
      {"rename from a protected path",
       [&] {
         return os(OsFunction::PathRename, interp::OsRenameArgs{".env", "m"});
       }},
      {"rename to a protected path",
       [&] {
         return os(OsFunction::PathRename, interp::OsRenameArgs{"m", "d/.env"});
       }},
      {"mkdir of a protected path",
       [&] {
         return os(OsFunction::PathMkdir, interp::OsMkdirArgs{"m/.env", false, false});
       }},
      {"open of a protected path",
       [&] {
         return os(OsFunction::Open, interp::OsOpenArgs{"d/.env", FileMode{FileAccess::Write, false}});
       }},
      {"unlink outside the workspace", [&] { return os_path(OsFunction::PathUnlink, "/etc/x"); }},
      {"write over the call budget",
       [&] {
         return os(OsFunction::PathWriteText, interp::OsTextWrite{"m/x", "12345"});
       }},
      {"listdir of too long a path", [&] { return os_path(OsFunction::PathIterdir, std::string(16385, 'm')); }},
  };
  for (const auto& [name, call] : refused) {
    SCOPED_TRACE(name);
    // Not starting with "value" means the call was refused; the check accepts a raise, a denial or
    // a limit alike.
    EXPECT_NE(describe(call()).rfind("value", 0), 0u);
    // All the calls share one overlay, so the two maps must stay empty across the whole table, not
    // just for the current call.
    EXPECT_TRUE(overlay().reads().empty());
    EXPECT_TRUE(overlay().writes().empty());
  }
  // These two calls do reach a node. Finding nothing at m is itself a dependency: if m appeared
  // later, the call would answer differently.
  EXPECT_EQ(os_text(OsFunction::PathIterdir, "m"), "raise FileNotFoundError: [Errno 2] No such file or directory: 'm'");
  EXPECT_EQ(os_text(OsFunction::PathRmdir, "f"), "raise NotADirectoryError: [Errno 20] Not a directory: 'f'");
  ASSERT_EQ(overlay().reads().size(), 2u);
  EXPECT_TRUE(std::holds_alternative<vfs::Absent>(overlay().reads().at(vfs::testing::P("m")).metadata));
  // The rmdir found a file: its kind is what it depends on, not its stamp.
  EXPECT_EQ(overlay().reads().at(vfs::testing::P("f")).metadata,
            vfs::MetadataDependency(vfs::PresentAs{vfs::NodeKind::File}));
}

TEST_F(OsBridgeTest, WriteBudgetsAreChargedFirstAndKept) {
  // Text writes answer the number of characters, 5, but are charged in bytes, 6, since the é takes
  // two. The bytes write below answers 6 for the same content.
  EXPECT_EQ(describe(os(OsFunction::PathWriteText, interp::OsTextWrite{"out.txt", "h\xc3\xa9llo"})), "value 5");
  EXPECT_EQ(usage_.write_bytes, 6u);
  EXPECT_EQ(describe(os(OsFunction::PathWriteBytes, interp::OsBytesWrite{"out.bin", "h\xc3\xa9llo"})), "value 6");
  EXPECT_EQ(usage_.write_bytes, 12u);
  EXPECT_EQ(content("out.txt"), "h\xc3\xa9llo");

  // Refused after the charge: the charge stays, nothing is written.
  const size_t effects = effect_count();
  EXPECT_EQ(describe(os(OsFunction::PathWriteText, interp::OsTextWrite{"/etc/x", "abc"})),
            "raise PermissionError: [Errno 13] Permission denied: '/etc/x'");
  // The refused path still costs its three bytes: 12 + 3 = 15.
  EXPECT_EQ(usage_.write_bytes, 15u);
  EXPECT_EQ(effect_count(), effects);

  EngineBudget b = config_.budget;
  b.max_io_call_bytes = 4;
  b.max_write_bytes = 17;
  // This replaces the limits but keeps the counters, so the run continues from 15 bytes written.
  set_budget(b);
  // A write over a budget is not charged, unlike one refused for its path. After 5 > 4 and 15 + 3
  // = 18 > 17 the counter is still 15, which leaves room for exactly the two bytes of the append.
  EXPECT_EQ(describe(os(OsFunction::PathWriteText, interp::OsTextWrite{"o", "12345"})),
            "limit write call bytes limit exceeded: 5 > 4");
  EXPECT_EQ(describe(os(OsFunction::PathWriteText, interp::OsTextWrite{"o", "123"})),
            "limit write bytes limit exceeded: 18 > 17");
  EXPECT_EQ(describe(os(OsFunction::PathAppendBytes, interp::OsBytesWrite{"o", "12"})), "value 2");
  EXPECT_EQ(usage_.write_bytes, 17u);
  EXPECT_EQ(effect_count(), effects + 2);  // the append's metadata read, then its create
}

TEST_F(OsBridgeTest, ReadBudgets) {
  tree().file("ten", "0123456789");
  EngineBudget b = config_.budget;
  b.max_io_call_bytes = 10;
  b.max_read_bytes = 25;
  set_budget(b);
  EXPECT_EQ(os_text(OsFunction::PathReadBytes, "ten"), "value b'0123456789'");
  EXPECT_EQ(usage_.read_bytes, 10u);
  tree().file("eleven", "01234567890");
  // The overlay is a snapshot and would not show the file just added. Dropping it makes the next
  // call build a new one, while the usage counters stay.
  overlay_.reset();
  EXPECT_EQ(os_text(OsFunction::PathReadText, "eleven"), "limit read call bytes limit exceeded: 11 > 10");

  // Appending to an existing file reads it; to a missing file it does not.
  EXPECT_EQ(describe(os(OsFunction::PathAppendText, interp::OsTextWrite{"ten", "!"})), "value 1");
  // Appending one byte to ten reads its 10 bytes first, so 10 + 10 = 20. The refused read of
  // eleven added nothing.
  EXPECT_EQ(usage_.read_bytes, 20u);
  // content() reads the overlay directly, past the meter, so these checks do not use up the read
  // budget.
  EXPECT_EQ(content("ten"), "0123456789!");
  EXPECT_EQ(describe(os(OsFunction::PathAppendText, interp::OsTextWrite{"new", "x"})), "value 1");
  EXPECT_EQ(usage_.read_bytes, 20u);
  EXPECT_EQ(content("new"), "x");
  // The run's total: a read that reaches it passes, one past it fails.
  EXPECT_EQ(os_text(OsFunction::PathReadText, "f"), "value 'abc'");
  // The first read of f brings the total to 20 + 3 = 23. The second would make 26, so it fails and
  // leaves the counter at 23.
  EXPECT_EQ(os_text(OsFunction::PathReadText, "f"), "limit read bytes limit exceeded: 26 > 25");
  EXPECT_EQ(usage_.read_bytes, 23u);
}

TEST_F(OsBridgeTest, DirectoryEntryBudget) {
  // Together with x this makes four entries, one more than the budget set below.
  tree().file("d/y", "").file("d/z", "").file("d/w", "");
  EngineBudget b = config_.budget;
  b.max_directory_entries = 3;
  set_budget(b);
  EXPECT_EQ(finished(os_path(OsFunction::PathIterdir, "d")),
            "fail execution budget failure: directory entries limit exceeded: 4 > 3");
  // The listing is charged as a whole or not at all: the failed call leaves the counter at 0, not
  // at 3.
  EXPECT_EQ(usage_.directory_entries, 0u);
}

TEST_F(OsBridgeTest, ErrorsWordedLikeCPython) {
  struct Case {
    std::string want;
    OsCallOutcome got;
  };
  auto mode = [](FileAccess a) { return FileMode{a, false}; };
  // The calls run in order, on one overlay, while this table is being built; the loop below only
  // compares text. Some pairs differ in one detail: mkdir on the file f raises even though an
  // existing directory would be accepted, and renaming d to d/b fails because the target lies
  // inside the source. Reading through the link l is refused, and the two clock calls are answered
  // with a RuntimeError.
  Case cases[] = {
      {"raise NotADirectoryError: [Errno 20] Not a directory: 'f/x/y'",
       os(OsFunction::PathMkdir, interp::OsMkdirArgs{"f/x/y", true, false})},
      {"raise FileExistsError: [Errno 17] File exists: 'f'",
       os(OsFunction::PathMkdir, interp::OsMkdirArgs{"f", false, true})},
      {"raise FileNotFoundError: [Errno 2] No such file or directory: 'm/n'",
       os(OsFunction::PathMkdir, interp::OsMkdirArgs{"m/n", false, false})},
      {"raise IsADirectoryError: [Errno 21] Is a directory: 'd'",
       os(OsFunction::Open, interp::OsOpenArgs{"d", mode(FileAccess::Read)})},
      {"raise OSError: [Errno 39] Directory not empty: 'd'", os_path(OsFunction::PathRmdir, "d")},
      {"raise FileNotFoundError: [Errno 2] No such file or directory: 'm'",
       os(OsFunction::Open, interp::OsOpenArgs{"m", mode(FileAccess::Read)})},
      {"raise OSError: [Errno 22] Invalid argument: 'd'", os(OsFunction::PathRename, interp::OsRenameArgs{"d", "d/b"})},
      {"raise PermissionError: [Errno 13] Permission denied: 'l'", os_path(OsFunction::PathReadText, "l")},
      {"raise IsADirectoryError: [Errno 21] Is a directory: 'd'", os_path(OsFunction::PathUnlink, "d")},
      {"raise NotADirectoryError: [Errno 20] Not a directory: 'f'", os_path(OsFunction::PathRmdir, "f")},
      {"raise IsADirectoryError: [Errno 21] Is a directory: 'd'",
       os(OsFunction::PathAppendText, interp::OsTextWrite{"d", "x"})},
      {"raise PermissionError: [Errno 13] Permission denied: '/workspace'",
       os(OsFunction::PathWriteText, interp::OsTextWrite{"/workspace", "x"})},
      {"raise RuntimeError: 'datetime.now' is not supported in this environment",
       os(OsFunction::DateTimeNow, interp::OsZoneArgs{})},
      {"raise RuntimeError: 'date.today' is not supported in this environment",
       os(OsFunction::DateToday, interp::OsNoArgs{})},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.got), c.want);
}

// Names of at most 8 bytes and paths of at most 18, as a host reports them:
// every call that makes a name raises what the host would raise.
TEST_F(OsBridgeTest, NamesTheHostCannotHoldRaiseAsOnTheHost) {
  // Must come before the first call, since the overlay takes the limits when it is built. The path
  // limit counts from the workspace root: "/workspace/nnnnnnnnn" fails for its nine-byte name, not
  // for its length. README.md, also nine bytes, is already in the tree, so the limit concerns
  // names being made.
  name_limits_ = vfs::NameLimits{8, 18};
  tree().file("t/uuuuuuuu/v", "v");
  const std::string too_long = "raise OSError: [Errno 36] File name too long: ";
  auto mode = [](FileAccess a) { return FileMode{a, false}; };
  struct Case {
    std::string want;
    OsCallOutcome got;
  };
  // The calls run in order on one overlay while the table is built. In the tree cases each name
  // fits, but the moved path does not: "t/uuuuuuuu/v" has 12 bytes and "tttttttt/uuuuuuuu/v" has 8
  // + 1 + 8 + 1 + 1 = 19, over 18. The rename reports source and destination, the recursive copy
  // the path that is too long. "t/uuuuuuuu/wwwwwww" has exactly 18 and passes.
  Case cases[] = {
      {too_long + "'/workspace/nnnnnnnnn'",
       os(OsFunction::PathWriteText, interp::OsTextWrite{"/workspace/nnnnnnnnn", "x"})},
      {too_long + "'nnnnnnnnn'", os(OsFunction::PathWriteBytes, interp::OsBytesWrite{"nnnnnnnnn", "x"})},
      {too_long + "'nnnnnnnnn'", os(OsFunction::PathAppendText, interp::OsTextWrite{"nnnnnnnnn", "x"})},
      {too_long + "'d/nnnnnnnnn'", os(OsFunction::Open, interp::OsOpenArgs{"d/nnnnnnnnn", mode(FileAccess::Write)})},
      {too_long + "'nnnnnnnnn'", os(OsFunction::Open, interp::OsOpenArgs{"nnnnnnnnn", mode(FileAccess::Append)})},
      {too_long + "'nnnnnnnnn'", os(OsFunction::PathMkdir, interp::OsMkdirArgs{"nnnnnnnnn", false, false})},
      {too_long + "'nnnnnnnnn/x'", os(OsFunction::PathMkdir, interp::OsMkdirArgs{"nnnnnnnnn/x", true, false})},
      {too_long + "'a' -> 'nnnnnnnnn'", os(OsFunction::PathRename, interp::OsRenameArgs{"a", "nnnnnnnnn"})},
      // A moved tree whose paths would pass the path limit.
      {too_long + "'t' -> 'tttttttt'", os(OsFunction::PathRename, interp::OsRenameArgs{"t", "tttttttt"})},
      {too_long + "'nnnnnnnnn'", tool("jeq_write", args(str("nnnnnnnnn"), str("x")))},
      {too_long + "'nnnnnnnnn'", tool("jeq_mkdir", args(str("nnnnnnnnn")))},
      {too_long + "'a' -> 'nnnnnnnnn'", tool("jeq_move", args(str("a"), str("nnnnnnnnn")))},
      {too_long + "'nnnnnnnnn'", tool("jeq_copy", args(str("a"), str("nnnnnnnnn")))},
      {too_long + "'nnnnnnnnn'",
       tool("jeq_copy", args(str("d"), str("nnnnnnnnn")), kwargs(kw("recursive", boolean(true))))},
      {too_long + "'tttttttt/uuuuuuuu/v'",
       tool("jeq_copy", args(str("t"), str("tttttttt")), kwargs(kw("recursive", boolean(true))))},
      // A missing directory before the name is what the host reports first.
      {"raise FileNotFoundError: [Errno 2] No such file or directory: 'm/nnnnnnnnn'",
       os(OsFunction::PathWriteText, interp::OsTextWrite{"m/nnnnnnnnn", "x"})},
      // At the limits.
      {"value 1", os(OsFunction::PathWriteText, interp::OsTextWrite{"t/uuuuuuuu/wwwwwww", "x"})},
      {"value None", os(OsFunction::PathMkdir, interp::OsMkdirArgs{"nnnnnnnn", false, false})},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.got), c.want);
  // The failed calls must leave nothing half done: no part of the copied tree at the destination,
  // and the sources unchanged.
  EXPECT_FALSE(exists("tttttttt"));
  EXPECT_FALSE(exists("nnnnnnnnn"));
  EXPECT_TRUE(exists("t/uuuuuuuu/v"));
  EXPECT_EQ(content("a"), "A");
}

TEST_F(OsBridgeTest, OpenCreatesTruncatesAndAnswersAHandle) {
  // Describes the handle as path, access mode, "b" for binary, and position. The mode is printed
  // as its numeric enum value (Read 0, Write 2, Append 4), so renumbering FileAccess breaks the
  // expected strings.
  auto open = [&](const std::string& path, FileAccess a, bool binary = false) {
    OsCallOutcome o = os(OsFunction::Open, interp::OsOpenArgs{path, FileMode{a, binary}});
    const auto* v = o.as<OsCallOutcome::Value>();
    if (v == nullptr) return describe(o);
    const interp::TeskFileHandle& h = v->value.as_file_handle();
    return h.path + " " + std::to_string(static_cast<int>(h.mode.access)) + (h.mode.binary ? "b " : " ") +
           std::to_string(h.position);
  };
  EXPECT_EQ(open("f", FileAccess::Read), "/workspace/f 0 0");
  EXPECT_EQ(content("f"), "abc");
  // Opening for writing empties the file at once, before anything is written through the handle.
  EXPECT_EQ(open("/workspace/f", FileAccess::Write, true), "/workspace/f 2b 0");
  EXPECT_EQ(content("f"), "");
  // Append keeps the content, and the handle still starts at position 0 rather than at the end of
  // the file.
  EXPECT_EQ(open("README.md", FileAccess::Append), "/workspace/README.md 4 0");
  EXPECT_EQ(content("README.md"), "hello");
  // n does not exist: the ".." is resolved on the path text, without looking up n. Append then
  // creates the missing file, empty.
  EXPECT_EQ(open("n/../new", FileAccess::Append), "/workspace/new 4 0");
  EXPECT_EQ(content("new"), "");
  EXPECT_EQ(open("l", FileAccess::Append), "raise PermissionError: [Errno 13] Permission denied: 'l'");
  // Opening for writing asks for Create first, even though .env exists in the tree.
  EXPECT_EQ(open(".env", FileAccess::Write), "denied .env **/.env Create");
}

TEST_F(OsBridgeTest, MkdirCreatesTheMissingChain) {
  // The two flags are parents and exist_ok. Here p, p/q and p/q/r are all missing and are made by
  // one call.
  EXPECT_EQ(describe(os(OsFunction::PathMkdir, interp::OsMkdirArgs{"p/q/r", true, false})), "value None");
  EXPECT_TRUE(exists("p/q/r"));
  EXPECT_EQ(describe(os(OsFunction::PathMkdir, interp::OsMkdirArgs{"p/q", true, true})), "value None");
  // Parents alone does not excuse an existing target; the call above passed because exist_ok was
  // set too.
  EXPECT_EQ(describe(os(OsFunction::PathMkdir, interp::OsMkdirArgs{"p/q", true, false})),
            "raise FileExistsError: [Errno 17] File exists: 'p/q'");
  EXPECT_EQ(describe(os(OsFunction::PathMkdir, interp::OsMkdirArgs{"d/s", false, false})), "value None");
  // A new directory gets mode 0755, although the call passes no mode.
  EXPECT_EQ(overlay().stat(vfs::testing::P("d/s"))->mode, 0755u);
}

TEST_F(OsBridgeTest, RemoveRenameAndAbsolute) {
  // Unlinking removes the link l itself.
  EXPECT_EQ(os_text(OsFunction::PathUnlink, "l"), "value None");
  EXPECT_FALSE(exists("l"));
  // The file has to go before its directory, since rmdir refuses a directory that still has
  // entries.
  EXPECT_EQ(os_text(OsFunction::PathUnlink, "d/x"), "value None");
  EXPECT_EQ(os_text(OsFunction::PathRmdir, "d"), "value None");
  EXPECT_EQ(describe(os(OsFunction::PathRename, interp::OsRenameArgs{"a", "/workspace/b"})), "value None");
  EXPECT_EQ(content("b"), "A");
  // These calls only work on the path text: x need not exist, and even the protected .env is
  // answered without a denial.
  EXPECT_EQ(os_text(OsFunction::PathAbsolute, "x/../y"), "value PosixPath('/workspace/y')");
  EXPECT_EQ(os_text(OsFunction::PathResolve, "."), "value PosixPath('/workspace')");
  EXPECT_EQ(os_text(OsFunction::PathAbsolute, ".env"), "value PosixPath('/workspace/.env')");
}

TEST_F(OsBridgeTest, StatResults) {
  // The time is in nanoseconds, so 1500000000 shows up as 1.5 seconds in the results. The mode of
  // big already includes the regular-file bits.
  tree().file("s", "abc", 0644, __int128(1500000000)).dir("sd", 0755).file("big", "", 0100600);
  auto fields = [&](const std::string& path) {
    OsCallOutcome o = os_path(OsFunction::PathStat, path);
    const auto* v = o.as<OsCallOutcome::Value>();
    if (v == nullptr) return describe(o);
    std::string out;
    // The fields come in the order of Python's stat result: mode, inode, device, links, uid, gid,
    // size, then three times.
    for (const TeskObject& f : v->value.as_named_tuple().values) out += interp::testing::render_tesk(f) + " ";
    return out;
  };
  // The mode is decimal: 33188 is octal 0100644, the file type bits added to the 0644 given.
  // Likewise 16877 is 040755 for the directory and 41471 is 0120777 for the link. One modification
  // time fills all three time fields.
  EXPECT_EQ(fields("s"), "33188 0 0 1 0 0 3 1.5 1.5 1.5 ");
  EXPECT_EQ(fields("sd"), "16877 0 0 2 0 0 4096 0.0 0.0 0.0 ");
  EXPECT_EQ(fields("f"), "33188 0 0 1 0 0 3 0.0 0.0 0.0 ");
  EXPECT_EQ(fields("l"), "41471 0 0 1 0 0 0 0.0 0.0 0.0 ");
  EXPECT_EQ(fields("big"), "33152 0 0 1 0 0 0 0.0 0.0 0.0 ");  // a mode with its type bits is kept
  EXPECT_EQ(fields("missing"), "raise FileNotFoundError: [Errno 2] No such file or directory: 'missing'");
}

TEST_F(OsBridgeTest, Environment) {
  // The program gets a small fixed environment, with PWD set to the virtual root, rather than that
  // of the host process.
  EXPECT_EQ(describe(os(OsFunction::OsEnviron, interp::OsNoArgs{})),
            "value {'HOME': '/home/jeq', 'PWD': '/workspace'}");
  EXPECT_EQ(describe(os(OsFunction::OsGetenv, interp::OsGetenvArgs{"HOME", TeskObject::none()})), "value '/home/jeq'");
  std::vector<TeskObject> items;
  items.push_back(TeskObject::integer(1));
  // Names are case-sensitive, so "home" is not found and the default comes back as it is, here a
  // list and not a string.
  EXPECT_EQ(describe(os(OsFunction::OsGetenv, interp::OsGetenvArgs{"home", TeskObject::list(std::move(items))})),
            "value [1]");
  EXPECT_EQ(describe(os(OsFunction::OsGetenv, interp::OsGetenvArgs{"X", TeskObject::none()})), "value None");
}

TEST_F(OsBridgeTest, ServingCountsCallsAndSetsTheOrigin) {
  EngineBudget b = config_.budget;
  b.max_os_calls = 2;
  set_budget(b);
  auto serve = [&](interp::OsFunctionCall call) {
    // "answered" covers a value as well as a raised exception, because both go back to the
    // program; only a Fail ends up as text here.
    FinishedCall f = serve_os_call(call, overlay(), config_, usage_, denials_);
    return f.as<FinishedCall::Fail>() ? f.as<FinishedCall::Fail>()->error.text() : std::string("answered");
  };
  EXPECT_EQ(serve(interp::OsFunctionCall::make(OsFunction::PathReadText, interp::OsPathArgs{"f"})), "answered");
  // The origin is set just for the duration of the call: the effect recorded by the read carries
  // TeskOsCall, and afterwards the overlay is back at VirtualFs.
  EXPECT_EQ(overlay().effects().back().origin, vfs::EffectOrigin::TeskOsCall);
  EXPECT_EQ(overlay().origin(), vfs::EffectOrigin::VirtualFs);
  // A denied call is answered with an exception and still uses up one of the two allowed calls.
  EXPECT_EQ(serve(interp::OsFunctionCall::make(OsFunction::PathStat, interp::OsPathArgs{"/workspace/.env"})),
            "answered");
  const size_t effects = effect_count();
  // The call count is checked before the call runs, so the third call charges no write bytes and
  // records no effect, and the counter stays at 2.
  EXPECT_EQ(serve(interp::OsFunctionCall::make(OsFunction::PathWriteText, interp::OsTextWrite{"n", "x"})),
            "execution budget failure: OS calls limit exceeded: 3 > 2");
  EXPECT_EQ(usage_.os_calls, 2u);
  EXPECT_EQ(usage_.write_bytes, 0u);
  EXPECT_EQ(effect_count(), effects);
  EXPECT_EQ(usage_.denied_accesses, 1u);
}

}  // namespace
}  // namespace jeq::engine::testing
