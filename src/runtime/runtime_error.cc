/*
 * Turns a runtime error into the one line of text its reader sees. The error's text() visits the
 * variant it holds with a set of overloads: errors of the store, commit, engine and vfs layers
 * hand back their own text, while the runtime's own errors are put together here from their
 * fields, digests in hex. The messages with several forms have more logic, and two of them sit in
 * helpers of their own. Everything here only reads the error and builds a new string; paths are
 * joined for display and nothing is opened.
 */
#include "runtime/runtime_error.h"

#include "engine/bridge/quote.h"

namespace jeq::runtime {

namespace {

namespace re = runtime_error;
using vfs::digest_hex;

// Copied into a std::string so that the messages below can join the name with +.
std::string state_text(TransactionState s) { return std::string(store::state_name(s)); }

// The depth case is tested for; the other is taken by std::get without a test, so a further
// alternative in Conversion would throw std::bad_variant_access here until it has a branch of its
// own. A depth of 65 under a limit of 64 ends in "65 > 64".
std::string conversion_text(const re::Conversion& c) {
  if (const auto* deep = std::get_if<engine::ResultTooDeep>(&c))
    return "Python result depth exceeds converter limit: " + std::to_string(deep->depth) + " > " +
           std::to_string(deep->limit);
  return "Tesk type object " + engine::quoted(std::get<engine::UnprojectableType>(c).type_name) +
         " has no faithful Python projection";
}

// Which record disagrees and how, what the host can do, and what the
// refusal leaves unrecovered.
std::string serves_another_text(const re::DataDirectoryServesAnother& e) {
  using Mismatch = re::DataDirectoryServesAnother::Mismatch;
  const std::string id = e.workspace + "/.jeq-runtime/workspace-id";
  const std::string record = e.data_directory + "/workspace";
  // Ends in a colon and a space: each case below must add the clause that says why, and the advice
  // after the switch then opens with its own semicolon.
  std::string text = "data directory " + e.data_directory + " serves workspace " + e.served +
                     "; it cannot serve workspace " + e.workspace + ": ";
  // There is no default: a Mismatch value without a case would leave nothing between the colon and
  // the advice.
  switch (e.why) {
    case Mismatch::AnotherIdentity:
      text += "its identity " + id + " is another than the one recorded in " + record;
      break;
    case Mismatch::CopiedIdentity:
      text += "its identity " + id + " is the one recorded in " + record +
              ", in another runtime directory than the recorded one: the workspace is a copy, or was moved to "
              "another file system or restored";
      break;
    case Mismatch::IdentityMissing:
      text += "its identity file " + id + " is missing, so it cannot be matched with the one recorded in " + record;
      break;
    case Mismatch::IdentityDamaged:
      text += "its identity file " + id + " is damaged, so it cannot be matched with the one recorded in " + record;
      break;
  }
  text += "; open it with a data directory of its own, or, if it is that workspace and nothing else uses " +
          e.data_directory + ", remove " + record + " to bind the data directory to it";
  // Must stay ahead of the endings below: both call front(), which is undefined on an empty list.
  if (e.interrupted.empty()) return text;
  const std::string where = " in " + e.workspace + "/.jeq-runtime/transactions";
  if (e.why == Mismatch::CopiedIdentity) {
    // A moved or restored workspace's interrupted commit is rolled back by
    // the first open that serves it, whichever way the host takes.
    text += e.interrupted.size() == 1
                ? "; the interrupted commit " + e.interrupted.front() + where +
                      " is kept whole, nothing lost: the files it replaced wait in its quarantine, and whichever "
                      "open then succeeds rolls it back"
                : "; " + std::to_string(e.interrupted.size()) + " interrupted commits" + where + " (the first " +
                      e.interrupted.front() +
                      ") are kept whole, nothing lost: the files they replaced wait in their quarantines, and "
                      "whichever open then succeeds rolls them back";
    return text;
  }
  // The conditional as a whole is appended. One commit is named alone; with three, the text gives
  // the count and names just the first, so its length does not grow with the list.
  text += e.interrupted.size() == 1
              ? "; the interrupted commit " + e.interrupted.front() + where +
                    " is left unrecovered until the workspace opens with the data directory that began it"
              : "; " + std::to_string(e.interrupted.size()) + " interrupted commits" + where + " (the first " +
                    e.interrupted.front() +
                    ") are left unrecovered until the workspace opens with the data directory that began them";
  return text;
}

// The visitor for the error's variant. std::visit needs an overload for every alternative, all
// with one return type, so an alternative added without a message here does not compile.
struct Texts {
  std::string operator()(const re::Io& e) const { return e.step + " at " + e.path + ": " + e.source.text(); }
  std::string operator()(const store::BlobStoreError& e) const { return e.text(); }
  std::string operator()(const commit::CommitError& e) const { return e.text(); }
  std::string operator()(const engine::TeskError& e) const { return e.text(); }
  std::string operator()(const vfs::VfsError& e) const { return e.text(); }
  std::string operator()(const store::StoreError& e) const { return e.text(); }
  // A grant covers [issued_at, expires_at), so equal bounds would hold no instant; hence "must
  // follow".
  std::string operator()(const re::ApprovalWindow& e) const {
    return "approval expiry " + std::to_string(e.expires_at) + " must follow issuance " + std::to_string(e.issued_at);
  }
  std::string operator()(const commit::PlanError& e) const { return e.text(); }
  std::string operator()(const store::ArtifactError& e) const { return e.message(); }
  std::string operator()(const re::Conversion& e) const { return conversion_text(e); }
  std::string operator()(const re::DataDirectoryOverlap& e) const {
    return "trusted data directory " + e.data_directory + " must be disjoint from workspace " + e.workspace;
  }
  std::string operator()(const re::DataDirectoryServesAnother& e) const { return serves_another_text(e); }
  std::string operator()(const re::ArtifactTransactionMismatch& e) const {
    return "pending artifact for " + digest_hex(e.requested) + " decodes to transaction " + digest_hex(e.decoded);
  }
  // Names the first conflict's transaction, path and reason, and every
  // original kept aside: the report with every conflict travels with the
  // error.
  std::string operator()(const re::AmbiguousStartup& e) const {
    // A missing report counts as no conflicts, so the early return below guards both the
    // dereference of the report and front().
    const size_t count = e.report ? e.report->conflicts.size() : 0;
    std::string text = "startup recovery left " + std::to_string(count) + " ambiguous transaction(s)";
    if (count == 0) return text;
    const commit::RecoveryConflict& first = e.report->conflicts.front();
    text += count == 1 ? ": " : "; the first: ";
    if (first.id != kNoTransaction) text += "transaction " + digest_hex(first.id);
    if (first.path) text += " at " + first.path->text();
    // The separator is added only when an id or a path came before it. With two conflicts, the
    // first having neither, the text reads "left 2 ambiguous transaction(s); the first: " and then
    // the reason at once.
    if (first.id != kNoTransaction || first.path) text += ": ";
    text += first.reason;
    // The originals that could not go back before the refusal, and where
    // each now is.
    for (const commit::KeptNode& k : e.report->kept_aside) {
      // The list covers the whole report, not just the conflict named above, so each entry carries
      // its own transaction.
      text += "; " + k.path.text() + " of transaction " + digest_hex(k.transaction) + " kept aside at " + k.place;
    }
    return text;
  }
  std::string operator()(const re::NoDurableArtifact& e) const {
    return "no durable pending artifact for transaction " + digest_hex(e.id);
  }
  std::string operator()(const re::ArtifactExists& e) const {
    return "pending artifact already exists for " + digest_hex(e.id);
  }
  // Both pairs are printed as the error holds them; the message does not single out which limit
  // was hit.
  std::string operator()(const re::PreviewCapacity& e) const {
    return "process-local preview capacity exceeded: " + std::to_string(e.entries) + "/" +
           std::to_string(e.max_entries) + " entries, " + std::to_string(e.bytes) + "/" + std::to_string(e.max_bytes) +
           " encoded bytes";
  }
  std::string operator()(const re::LockPoisoned&) const { return "pending artifact lock was poisoned"; }
  std::string operator()(const re::HookMustDecide& e) const {
    return "commit hook " + digest_hex(e.hook) + " must decide request event " + digest_hex(e.event) +
           " for transaction " + digest_hex(e.id);
  }
  // The handler's message is appended as it stands, without the quoting a type name gets above.
  std::string operator()(const re::HookHandlerFailed& e) const { return "commit hook handler failed: " + e.message; }
  // The prepared state comes first, the current one second. Both have the same type, so swapping
  // them would still compile and tell the change backwards.
  std::string operator()(const re::PreparedStateChanged& e) const {
    return "transaction " + digest_hex(e.id) + " changed from prepared state " + state_text(e.prepared) + " to " +
           state_text(e.current);
  }
  std::string operator()(const re::HookConfigChanged& e) const {
    return "commit hook configuration changed for transaction " + digest_hex(e.id);
  }
  std::string operator()(const re::HookEventMismatch& e) const {
    return "commit hook event does not match transaction " + digest_hex(e.id);
  }
  std::string operator()(const re::HookNotRequested& e) const {
    return "transaction " + digest_hex(e.id) + " did not request a hook decision";
  }
  std::string operator()(const re::HookStateRefused& e) const {
    return "transaction " + digest_hex(e.id) + " in state " + state_text(e.state) + " cannot accept a hook decision";
  }
  // Both figures are bytes, not characters: 3000 two-byte UTF-8 characters count as 6000.
  std::string operator()(const re::FeedbackTooLong& e) const {
    return "hook feedback uses " + std::to_string(e.used) + " bytes, exceeding the " + std::to_string(e.limit) +
           "-byte limit";
  }
  std::string operator()(const re::ApprovalWindowInvalid& e) const {
    return "hook approval window is invalid for transaction " + digest_hex(e.id);
  }
  std::string operator()(const re::IncompleteEvidence& e) const {
    return "transaction " + digest_hex(e.id) + " has incomplete evidence and cannot be hook-approved";
  }
};

}  // namespace

// Builds the text anew on each call and leaves the value untouched. A variant left valueless would
// make std::visit throw std::bad_variant_access.
std::string TransactionRuntimeError::text() const { return std::visit(Texts{}, value_); }

}  // namespace jeq::runtime
