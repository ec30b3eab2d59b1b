// The crash-state explorer. Every shape of the crash matrix is committed
// (with the clean-up after it), and rolled back by recovery after the commit
// stopped past each operation and before its completion marker, with every
// call that decides what stable storage holds recorded. At each call, every
// state a power loss may leave there (power_loss.h) is rebuilt on disk in a
// fresh run, and recovery runs twice: it must never stop with an error or a
// conflict, the second run must change nothing, and the workspace must be
// exactly the committed tree (untouched nodes keeping their inodes) or
// exactly the tree before the commit (inodes included), with no transaction
// directory left.
//
// Release builds explore every state; other builds a fixed slice of them
// (JEQ_CRASH_EXPLORE=full or =slice chooses).
#include <cstdlib>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "explorer.h"

namespace jeq::commit::testing {
namespace {

#ifdef JEQ_EXPLORE_FULL
constexpr bool kFullByDefault = true;
#else
constexpr bool kFullByDefault = false;
#endif
// Of a slice, one state in this many runs, spread over every crash point.
constexpr size_t kSliceStride = 16;

bool explore_fully() {
  const char* v = std::getenv("JEQ_CRASH_EXPLORE");
  if (v != nullptr && std::string_view(v) == "full") return true;
  if (v != nullptr && std::string_view(v) == "slice") return false;
  return kFullByDefault;
}

struct Tally {
  size_t states = 0;
  std::map<std::string, size_t> by_phase, by_deviation;
};

void explore(const Shape& shape, const Scenario& sc, Tally& tally, size_t& failures) {
  Reference ref = make_reference(shape, sc);
  if (::testing::Test::HasFailure()) return;
  std::vector<PowerLossState> states = power_loss_states(ref.calls);
  bool full = explore_fully();
  for (size_t i = 0; i < states.size(); ++i) {
    if (!full && i % kSliceStride != 0) continue;
    const PowerLossState& s = states[i];
    ++tally.states;
    ++tally.by_phase[phase_of(ref, s.crash)];
    ++tally.by_deviation[s.deviation];
    std::string e = check_state(shape, sc, ref, s);
    if (e.empty()) continue;
    ADD_FAILURE() << shape.name << ", " << sc.label << ", " << describe(ref, s) << ": " << e;
    if (++failures >= 10) return;
  }
}

class CrashExplorer : public ::testing::TestWithParam<size_t> {};

TEST_P(CrashExplorer, EveryPowerLossStateRecovers) {
  const Shape shape = crash_shapes()[GetParam()];
  std::vector<Scenario> scenarios = scenarios_of(shape);
  Tally tally;
  size_t failures = 0;
  std::map<std::string, size_t> by_scenario;
  for (const auto& sc : scenarios) {
    size_t before = tally.states;
    explore(shape, sc, tally, failures);
    by_scenario[sc.stop ? "rollback" : "commit"] += tally.states - before;
    if (failures >= 10) break;
  }
  std::cout << "[ explore ] " << shape.name << ": " << tally.states << " states" << (explore_fully() ? "" : " (slice)")
            << "; commit " << by_scenario["commit"] << ", rollback " << by_scenario["rollback"] << "\n";
  for (const auto& [phase, n] : tally.by_phase) std::cout << "[ explore ]   at " << phase << ": " << n << "\n";
  for (const auto& [kind, n] : tally.by_deviation) std::cout << "[ explore ]   " << kind << ": " << n << "\n";
}

std::string shape_name(const ::testing::TestParamInfo<size_t>& info) { return crash_shapes()[info.param].name; }

INSTANTIATE_TEST_SUITE_P(Shapes, CrashExplorer, ::testing::Range<size_t>(0, crash_shapes().size()), shape_name);

}  // namespace
}  // namespace jeq::commit::testing
