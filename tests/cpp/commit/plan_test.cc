// Plan validation, building, encoding and decoding.
#include <gtest/gtest.h>

#include <functional>

#include "commit/apply.h"
#include "commit/plan.h"
#include "commit_fixture.h"

namespace jeq::commit::testing {
namespace {

using K = PlanOperationKind;

// Renders the operations in plan order as a letter, the path and the parameter, with a space after
// each one, the last included. Expected strings therefore end in a space.
std::string ops_text(const CommitPlan& plan) {
  std::string out;
  for (const auto& op : plan.operations) {
    // Indexed by the enum's numeric value, so the letters must stay in the order of
    // PlanOperationKind.
    static const char* names[] = {"Q", "C", "F", "L", "M"};
    out += names[static_cast<int>(op.kind)];
    out += "(" + op.path.text();
    // The parameter is printed in decimal, even where it holds a mode. Directory creations leave
    // it out.
    if (op.kind != K::CreateDirectory) out += "," + std::to_string(op.parameter);
    out += ") ";
  }
  return out;
}

// A file as a plan is meant to leave it: described by size, mode and content digest, with no host
// stamp. The digest is what makes it count as blob-backed in validation.
vfs::NodeObservation file_state(std::string_view content, uint32_t mode = 0644) {
  vfs::NodeObservation n;
  n.kind = vfs::NodeKind::File;
  n.size = content.size();
  n.mode = mode;
  n.content = vfs::blake3_digest(B(content));
  return n;
}

// The directory counterpart, with NoContent set explicitly because a directory has no bytes to
// digest.
vfs::NodeObservation dir_state(uint32_t mode) {
  vfs::NodeObservation n;
  n.kind = vfs::NodeKind::Directory;
  n.mode = mode;
  n.content = vfs::NoContent{};
  return n;
}

TEST(Plan, EmptyDiffEncodesTo112Bytes) {
  CommitPlan plan;
  auto bytes = CommitPlan::encode(plan);
  ASSERT_TRUE(bytes.ok());
  ASSERT_EQ(bytes->size(), 112u);
  vfs::Digest trailer;
  // The last 32 bytes are the checksum over everything before them. Pinning its value makes the
  // test fail on a change to the encoding even if encoder and decoder still agree with each other.
  std::copy(bytes->end() - 32, bytes->end(), trailer.begin());
  EXPECT_EQ(vfs::digest_hex(trailer), "6ae25592d8788be84df960c08344810953433fb35384fc30a88728d02e0c4ffb");
  auto back = PlanReader::decode(*bytes, 10, 10);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, plan);
}

TEST(Plan, DeletedTreeIsOneQuarantine) {
  Workspace w;
  w.dir("a");
  w.dir("a/b");
  w.file("a/b/c", "c");
  auto p = w.prepare([](vfs::Overlay& ov) { ASSERT_TRUE(ov.remove_tree(P("a")).ok()); });
  EXPECT_EQ(ops_text(p.plan), "Q(a,0) ");
  // One move takes the whole tree away, yet a, a/b and a/b/c each get an expected state of absent,
  // so the outcome can be checked node by node.
  ASSERT_EQ(p.plan.expected_states.size(), 3u);
  for (const auto& s : p.plan.expected_states) EXPECT_FALSE(s.state.has_value()) << s.path;
}

TEST(Plan, ModifiedFilesQuarantineThenInstall) {
  Workspace w;
  w.file("m", "1");
  w.file("n", "2");
  auto p = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.write_file(P("m"), B("10")).ok());
    ASSERT_TRUE(ov.write_file(P("n"), B("20")).ok());
  });
  // Both old files leave before either new one arrives. The number runs on across the kinds, 0 and
  // 1 for the quarantines, then 2 and 3 for the installs.
  EXPECT_EQ(ops_text(p.plan), "Q(m,0) Q(n,1) F(m,2) F(n,3) ");
}

// Each step of a kind change is valid when it runs: a replaced node leaves
// (with everything below it) before anything takes its path, a new
// directory stands before its children arrive.
TEST(Plan, KindChangesClearThePathFirst) {
  // setup fills the host workspace before the overlay is made, edits runs against the overlay, and
  // ops is the resulting plan as ops_text prints it.
  struct Case {
    const char* name;
    std::function<void(Workspace&)> setup;
    std::function<void(vfs::Overlay&)> edits;
    const char* ops;
  };
  const Case cases[] = {
      {"directory to file",
       [](Workspace& w) {
         w.dir("d");
         w.dir("d/e");
         w.file("d/e/x", "x");
       },
       [](vfs::Overlay& ov) {
         ASSERT_TRUE(ov.remove_tree(P("d")).ok());
         ASSERT_TRUE(ov.write_file(P("d"), B("file")).ok());
       },
       "Q(d,0) F(d,1) "},
      {"file to directory with children", [](Workspace& w) { w.file("x", "x"); },
       [](vfs::Overlay& ov) {
         ASSERT_TRUE(ov.remove_file(P("x")).ok());
         ASSERT_TRUE(ov.create_dir(P("x"), 0755).ok());
         ASSERT_TRUE(ov.create_dir(P("x/y"), 0755).ok());
         // Written before x/a but installed after it, because the shallower path goes first. The
         // two directory creations use no number, so the installs continue at 1 after the
         // quarantine's 0.
         ASSERT_TRUE(ov.write_file(P("x/y/z"), B("z")).ok());
         ASSERT_TRUE(ov.write_file(P("x/a"), B("a")).ok());
       },
       "Q(x,0) C(x) C(x/y) F(x/a,1) F(x/y/z,2) "},
      {"directory to link, moving a child out",
       [](Workspace& w) {
         w.dir("d");
         w.file("d/x", "x");
         w.link("l", "t");
       },
       [](vfs::Overlay& ov) {
         // The child moved out gets no operation for its old path: it leaves with the quarantine
         // of d, and its content is installed afresh at x. The renamed link likewise becomes a
         // quarantine of l and an install at d.
         ASSERT_TRUE(ov.rename(P("d/x"), P("x")).ok());
         ASSERT_TRUE(ov.remove_tree(P("d")).ok());
         ASSERT_TRUE(ov.rename(P("l"), P("d")).ok());
       },
       "Q(d,0) Q(l,1) L(d,2) F(x,3) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace w;
    c.setup(w);
    auto p = w.prepare(c.edits);
    EXPECT_EQ(ops_text(p.plan), c.ops);
  }
}

TEST(Plan, CreationsGoShallowestFirst) {
  Workspace w;
  w.dir("a");
  auto p = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.create_dir(P("a/b"), 0755).ok());
    ASSERT_TRUE(ov.create_dir(P("z"), 0700).ok());
  });
  // Depth decides before the name does: z has one component and a/b has two, so z comes first
  // although it sorts after a.
  EXPECT_EQ(ops_text(p.plan), "C(z) C(a/b) ");
  EXPECT_EQ(p.plan.operations[0].node, dir_state(0700));
}

TEST(Plan, FileReplacedByDirectory) {
  Workspace w;
  w.file("x", "old");
  auto p = w.prepare([](vfs::Overlay& ov) {
    ASSERT_TRUE(ov.remove_file(P("x")).ok());
    ASSERT_TRUE(ov.create_dir(P("x"), 0755).ok());
  });
  EXPECT_EQ(ops_text(p.plan), "Q(x,0) C(x) ");
  // x is touched twice but has a single expected state, the final directory; the moment when the
  // path is empty is not recorded.
  ASSERT_EQ(p.plan.expected_states.size(), 1u);
  EXPECT_EQ(p.plan.expected_states[0].state, dir_state(0755));
}

TEST(Plan, ModeChangeIsOneSetDirectoryMode) {
  vfs::FileStamp s;
  s.kind = vfs::NodeKind::Directory;
  s.mode = 0755;
  s.file_id = {1, 9};
  vfs::NodeObservation before = stamp_observation(s);
  vfs::NodeObservation after = dir_state(0700);
  std::vector<vfs::DiffEntry> diff{{P("d"), vfs::DiffKind::MetadataChange, before, after}};
  vfs::WriteDependencies writes;
  writes[P("d")].state = before;
  auto plan = CommitPlan::build(diff, writes, {}, 100, 100);
  ASSERT_TRUE(plan.ok());
  // 448 is 0700 in decimal, 7 times 64: the parameter carries the new mode.
  EXPECT_EQ(ops_text(*plan), "M(d,448) ");
  // The operation's node is the state before the change, host stamp included, while the target
  // mode stands only in the parameter.
  EXPECT_EQ(plan->operations[0].node, before);
  // Other metadata changing under an equal mode needs no operation.
  diff[0].after = dir_state(0755);
  plan = CommitPlan::build(diff, writes, {}, 100, 100);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->operations.empty());
  // Even without an operation the path keeps its expected state, so the diff entry still leaves a
  // trace in the plan.
  EXPECT_EQ(plan->expected_states.size(), 1u);
}

TEST(Plan, BuildLimits) {
  std::vector<vfs::DiffEntry> diff;
  for (const char* n : {"a", "b", "c"}) diff.push_back({P(n), vfs::DiffKind::Create, std::nullopt, file_state(n)});
  auto plan = CommitPlan::build(diff, {}, {}, 2, 100);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().text(), "commit has 3 operations; maximum is 2");
  diff.push_back({P("long-name"), vfs::DiffKind::Create, std::nullopt, file_state("x")});
  // The operation limit is raised to 10 so that four creations pass it and the path limit is
  // reached. The one-byte names fit into 4 bytes; "long-name" takes nine.
  plan = CommitPlan::build(diff, {}, {}, 10, 4);
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().text(), "commit path long-name exceeds the 4-byte limit");
}

// The four inputs of one validation. Each case copies a valid request and spoils one aspect of it,
// so the error text can be tied to that change.
struct Request {
  vfs::CanonicalDiff diff;
  vfs::ReadDependencies reads;
  vfs::WriteDependencies writes;
  vfs::TransactionBinding binding;

  std::string validate() {
    // Both set digests are recomputed from the edited maps on each call, so a stale binding cannot
    // hide the fault a case is about. The diff digest is deliberately not refreshed.
    binding.read_set = vfs::read_set_digest(reads);
    binding.write_set = vfs::write_set_digest(writes);
    auto r = validate_commit_request(diff, reads, writes, binding);
    return r.ok() ? "ok" : r.error().text();
  }
};

TEST(Plan, ValidationTexts) {
  Request r;
  // The root needs a metadata dependency because it is the parent of a; any metadata observation
  // satisfies this rule, even Absent.
  r.reads[P(".")].metadata = vfs::Absent{};
  r.reads[P("a")].metadata = vfs::Absent{};
  r.diff.entries = {{P("a"), vfs::DiffKind::Create, std::nullopt, dir_state(0755)}};
  r.writes[P("a")] = vfs::WriteDependency{};
  EXPECT_EQ(r.validate(), "ok");

  Request d = r;
  // The binding keeps its own copy of the diff digest, so changing one byte here is enough to make
  // the two differ.
  d.diff.digest[0] = 1;
  EXPECT_EQ(d.validate(), "commit diff digest does not match its transaction binding");

  Request reserved = r;
  reserved.reads[P(".jeq-runtime")].metadata = vfs::Absent{};
  reserved.diff.entries = {{P(".jeq-runtime/x"), vfs::DiffKind::Create, std::nullopt, file_state("x")}};
  EXPECT_EQ(reserved.validate(), "commit targets reserved JEQ path .jeq-runtime/x");

  Request parent = r;
  parent.reads[P("a")] = vfs::ReadDependency{};
  parent.reads[P("a")].content = vfs::Digest{};  // content alone is not metadata
  parent.diff.entries.push_back({P("a/b"), vfs::DiffKind::Create, std::nullopt, file_state("x")});
  parent.writes[P("a/b")] = vfs::WriteDependency{};
  EXPECT_EQ(parent.validate(), "diff path a/b has no metadata dependency for parent a");

  Request nowrite = r;
  nowrite.writes.clear();
  EXPECT_EQ(nowrite.validate(), "diff path a has no write precondition");

  Request disagree = r;
  // The diff entry says nothing existed at a, while the precondition now claims a directory there;
  // the two must describe the same starting state.
  disagree.writes[P("a")].state = dir_state(0755);
  EXPECT_EQ(disagree.validate(), "diff before-state and write precondition disagree at a");

  Request unbacked = r;
  vfs::NodeObservation f = file_state("x");
  // A file left behind by the commit needs a content digest to be installed from, and NoContent
  // gives it none.
  f.content = vfs::NoContent{};
  unbacked.diff.entries[0].after = f;
  EXPECT_EQ(unbacked.validate(), "commit after-state at a is not blob-backed");

  Request root = r;
  root.diff.entries[0].path = P(".");
  EXPECT_EQ(root.validate(), "the workspace root cannot be mutated");
}

// A plan file with its body changed and the trailer recomputed.
Bytes reseal(Bytes body) {
  // The sum covers the body alone and is appended behind it. Without this step a damaged body
  // would be stopped by the checksum comparison and never reach the check under test.
  vfs::Digest sum = plan_checksum(body);
  body.insert(body.end(), sum.begin(), sum.end());
  return body;
}

// Removes the 32-byte trailer, so the argument must be at least that long.
Bytes body_of(const Bytes& file) { return Bytes(file.begin(), file.end() - 32); }

std::string decode_text(const Bytes& bytes, uint64_t max_ops = 100, uint64_t max_path = 100) {
  auto r = PlanReader::decode(bytes, max_ops, max_path);
  return r.ok() ? "ok" : r.error().text();
}

// Uses four kinds of operation and the optional parts in both forms: a stamp with and without
// ctime, and expected states both present and absent.
CommitPlan sample_plan() {
  CommitPlan plan;
  plan.transaction.fill(7);
  plan.base_snapshot.fill(9);
  vfs::FileStamp s;
  s.kind = vfs::NodeKind::File;
  s.size = 3;
  s.mode = 0644;
  // A negative time checks that the sign survives encoding and decoding.
  s.mtime_ns = -1500000000;
  s.ctime_ns = 5;
  s.file_id = {3, 4};
  plan.operations.push_back({K::Quarantine, 0, P("x"), stamp_observation(s)});
  plan.operations.push_back({K::CreateDirectory, 0, P("d"), dir_state(0755)});
  plan.operations.push_back({K::InstallFile, 1, P("x"), file_state("new")});
  // The stamp is reused for the last operation, changed into a directory without a ctime. The
  // first operation has already been given its own observation of the earlier values.
  s.ctime_ns.reset();
  s.kind = vfs::NodeKind::Directory;
  s.size = 0;
  plan.operations.push_back({K::SetDirectoryMode, 0700, P("e"), stamp_observation(s)});
  plan.expected_states.push_back({P("d"), dir_state(0755)});
  plan.expected_states.push_back({P("x"), file_state("new")});
  plan.expected_states.push_back({P("gone"), std::nullopt});
  return plan;
}

TEST(PlanDecode, RoundTrip) {
  CommitPlan plan = sample_plan();
  Bytes bytes = CommitPlan::encode(plan).value();
  auto back = PlanReader::decode(bytes, 100, 100);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, plan);
}

TEST(PlanDecode, Refusals) {
  Bytes good = CommitPlan::encode(sample_plan()).value();
  EXPECT_EQ(decode_text(Bytes(good.begin(), good.begin() + 39)), "commit plan is truncated");

  Bytes both = good;
  both[0] = 'X';
  // Both the first byte and the trailer are wrong, and the checksum is the fault reported: it is
  // verified before the format is looked at.
  both.back() ^= 1;
  EXPECT_EQ(decode_text(both), "commit plan checksum mismatch");

  Bytes magic = body_of(good);
  magic[0] = 'X';
  EXPECT_EQ(decode_text(reseal(magic)), "commit plan has an unknown format");

  // Operation 0 starts at 76: kind byte, path length, path.
  Bytes kind = body_of(good);
  // The length field fills bytes 77 to 80, which puts the one-byte path "x" at 81. These offsets
  // hold only while the first operation's path is one byte long.
  kind[76] = 6;
  kind[81] = '/';  // "/": not a workspace path
  EXPECT_EQ(decode_text(reseal(kind)), "commit plan path is invalid");
  // With the path valid again, the unknown kind left at 76 comes to light. Path faults are
  // therefore reported ahead of the tag, although the tag stands first in the bytes.
  kind[81] = 'x';
  EXPECT_EQ(decode_text(reseal(kind)), "commit plan contains an unknown tag");
  Bytes utf8 = body_of(good);
  // The byte 0xff cannot occur anywhere in UTF-8.
  utf8[81] = 0xff;
  EXPECT_EQ(decode_text(reseal(utf8)), "commit plan path is not UTF-8");

  // Node state of operation 0 at 82: kind, size (8), mode (4), content tag at 95.
  Bytes tag = body_of(good);
  tag[95] = 3;
  EXPECT_EQ(decode_text(reseal(tag)), "commit plan node state is invalid");
  tag[95] = 0;  // a file without content
  EXPECT_EQ(decode_text(reseal(tag)), "commit plan node state is invalid");
  Bytes stamp_size = body_of(good);
  stamp_size[97] ^= 1;  // the stamp's size no longer matches the node's
  EXPECT_EQ(decode_text(reseal(stamp_size)), "commit plan node state is invalid");

  Bytes extra = body_of(good);
  extra.push_back(0);
  EXPECT_EQ(decode_text(reseal(extra)), "commit plan contains trailing bytes");

  Bytes cut = body_of(good);
  // Resealed after the cut, so the checksum matches and the decoder itself has to notice that the
  // body ends too early.
  cut.pop_back();
  EXPECT_EQ(decode_text(reseal(cut)), "commit plan is truncated");

  EXPECT_EQ(decode_text(good, 3), "commit plan exceeds configured bounds");  // four operations
  CommitPlan many;
  // The plan has no operations at all, which shows that the same maximum also bounds the expected
  // states: four against 3.
  for (int i = 0; i < 4; ++i) many.expected_states.push_back({P("p" + std::to_string(i)), std::nullopt});
  EXPECT_EQ(decode_text(CommitPlan::encode(many).value(), 3), "commit plan exceeds configured bounds");
  // With a path limit of 0 even a one-byte path is too long.
  EXPECT_EQ(decode_text(good, 100, 0), "commit plan exceeds configured bounds");
}

TEST(PlanDecode, DurablePlanSizeIsRefusedBeforeDecoding) {
  TestDir dir;
  Bytes good = CommitPlan::encode(sample_plan()).value();
  ASSERT_TRUE(write_durable_plan(dir.fd(), good).ok());
  // The size limit is inclusive: a plan of exactly good.size() bytes is read, and one byte less in
  // the next call refuses it.
  auto ok = read_durable_plan(dir.fd(), good.size(), 100, 100);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(*ok, sample_plan());
  auto big = read_durable_plan(dir.fd(), good.size() - 1, 100, 100);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text(),
            "commit plan is " + std::to_string(good.size()) + " bytes; maximum is " + std::to_string(good.size() - 1));
  // A durable plan is created once and not overwritten, even by identical bytes; error 17 is
  // EEXIST on Linux.
  auto again = write_durable_plan(dir.fd(), good);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "create durable commit plan: File exists (os error 17)");
}

TEST(PlanOrder, DepthThenBytes) {
  EXPECT_TRUE(path_order_less(P("z"), P("a/b")));
  // The root sorts ahead of its children, so a parent comes before anything below it.
  EXPECT_TRUE(path_order_less(P("."), P("a")));
  EXPECT_TRUE(path_order_less(P("a/b"), P("a/c")));
  EXPECT_TRUE(path_order_less(P("a"), P("ab")));
  // A path is not less than itself, as a strict ordering used for sorting requires.
  EXPECT_FALSE(path_order_less(P("a"), P("a")));
}

}  // namespace
}  // namespace jeq::commit::testing
