// A durable-call observer for unit tests: it logs each call below one
// directory as "op name" or "op name -> to_name" (calls on an open node with
// the node's last path component; temporaries as "<tmp>"), may fail the call
// with a chosen index as a dying process would, and may skip real flushes.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "commit/durable_file.h"
#include "host/durable_seam.h"

namespace jeq::commit::testing {

// Installs an observer for its lifetime.
class Observing {
 public:
  explicit Observing(host::seam::DurableObserver& o) { host::seam::set_durable_observer(&o); }
  ~Observing() { host::seam::set_durable_observer(nullptr); }
  Observing(const Observing&) = delete;
  Observing& operator=(const Observing&) = delete;
};

// The call's name in logs: "create", "write", "sync", ...
inline const char* durable_op_name(host::seam::DurableOp op) {
  using host::seam::DurableOp;
  switch (op) {
    case DurableOp::Create: return "create";
    case DurableOp::Write: return "write";
    case DurableOp::Chmod: return "chmod";
    case DurableOp::Mkdir: return "mkdir";
    case DurableOp::Symlink: return "symlink";
    case DurableOp::Link: return "link";
    case DurableOp::Rename: return "rename";
    case DurableOp::Unlink: return "unlink";
    case DurableOp::RemoveDirectory: return "rmdir";
    case DurableOp::Sync: return "sync";
  }
  return "?";
}

class CallLog : public host::seam::DurableObserver {
 public:
  explicit CallLog(std::string root, bool skip_flushes = true) : root_(std::move(root)), skip_(skip_flushes) {}

  host::seam::Verdict before(const host::seam::DurableCall& c) override {
    using host::seam::DurableOp;
    bool by_fd = c.op == DurableOp::Write || c.op == DurableOp::Chmod || c.op == DurableOp::Sync;
    std::string where = path_of(by_fd ? c.fd : c.dir);
    if (where.compare(0, root_.size(), root_) != 0) {
      return c.op == DurableOp::Sync && skip_ ? host::seam::Verdict::Done : host::seam::Verdict::Proceed;
    }
    std::string entry = durable_op_name(c.op);
    if (by_fd) {
      entry += " " + shown(where.substr(where.rfind('/') + 1));
    } else {
      entry += " " + shown(c.name);
      if (!c.to_name.empty()) entry += " -> " + shown(c.to_name);
    }
    if (fail_at && calls.size() == *fail_at) {
      calls.push_back(entry + " (failed)");
      return host::seam::Verdict::Fail;
    }
    calls.push_back(entry);
    return c.op == DurableOp::Sync && skip_ ? host::seam::Verdict::Done : host::seam::Verdict::Proceed;
  }
  void after(const host::seam::DurableCall&) override {}

  size_t count(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& c : calls) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }

  std::vector<std::string> calls;
  std::optional<size_t> fail_at;

 private:
  static std::string shown(std::string_view name) { return is_temporary_name(name) ? "<tmp>" : std::string(name); }
  static std::string path_of(int fd) {
    char buf[4096];
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  std::string root_;
  bool skip_;
};

}  // namespace jeq::commit::testing
