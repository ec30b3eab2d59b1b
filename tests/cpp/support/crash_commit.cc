// crash-commit: commits one transaction and dies at a named checkpoint, as a
// process killed there would.
//   crash-commit WORKSPACE FILE CHECKPOINT
// Opens a runtime on WORKSPACE (in-process, protected data directory), runs
// FILE in AUTO mode, or, when the policy asks for review, approves it for
// all time and commits it. Right after CHECKPOINT (for example "StageSynced",
// "OperationApplied(2)", or "Reserved": the reservation taken and held) the
// process ends with `_exit(0)`: no destructor, no lock release, no clean-up.
// Exit 3: the commit ended without reaching CHECKPOINT (status line
// "committed <State> operations=<n>" or "failed <text>"); exit 2: bad usage
// or the open or run failed.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "runtime/commit_seam.h"
#include "runtime/runtime.h"

int main(int argc, char** argv) {
  using namespace jeq::runtime;
  if (argc != 4) {
    std::cerr << "usage: crash-commit WORKSPACE FILE CHECKPOINT\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream code;
  code << in.rdbuf();
  if (!in) {
    std::cerr << "crash-commit: cannot read " << argv[2] << "\n";
    return 2;
  }
  const std::string checkpoint = argv[3];
  commit_seam::set_fault_hook([checkpoint](const jeq::commit::CommitFaultPoint& p) {
    if (p.debug() == checkpoint) ::_exit(0);
    return false;
  });
  if (checkpoint == "Reserved") commit_seam::set_reservation_hook([] { ::_exit(0); });
  auto runtime = TransactionRuntime::open(
      assemble_runtime_config(argv[1], std::nullopt, jeq::policy::PolicyProfile::Balanced, std::nullopt, std::nullopt));
  if (!runtime.ok()) {
    std::cout << "open failed " << runtime.error().text() << "\n";
    return 2;
  }
  const std::string text = code.str();
  RunRequest request;
  request.code = text;
  request.mode = RunMode::Auto;
  auto receipt = (*runtime)->run(request);
  if (!receipt.ok()) {
    std::cout << "failed " << receipt.error().text() << "\n";
    return 3;
  }
  if (receipt->state == jeq::store::TransactionState::PendingApproval) {
    const jeq::vfs::Digest principal = jeq::vfs::domain_digest("principal-v1", std::string_view("crash"));
    auto approved = (*runtime)->approve(receipt->transaction, principal, 0, std::numeric_limits<uint64_t>::max());
    if (!approved.ok()) {
      std::cout << "failed " << approved.error().text() << "\n";
      return 2;
    }
    receipt = (*runtime)->commit(receipt->transaction, 1);
    if (!receipt.ok()) {
      std::cout << "failed " << receipt.error().text() << "\n";
      return 3;
    }
  }
  std::cout << "committed " << jeq::store::state_name(receipt->state)
            << " operations=" << (receipt->commit ? receipt->commit->commit_operations : 0) << "\n";
  return 3;
}
