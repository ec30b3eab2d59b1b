// fake-worker: a stand-in for jeq-tesk-worker in the worker host's tests.
// It is started through a symbolic link whose name selects what it does
// ("good", "prints-16383", ...; a trailing "-N" is the behaviour's number).
//   fake-worker --version     prints the interpreter version; "probe" prints
//                             it only when it holds exactly descriptors 0, 1
//                             and 2 and an empty environment, else what it saw
//   fake-worker subprocess    reads the configure request, then acts; the
//                             well-behaved part acknowledges configure and
//                             reset requests like the real worker
// Exit status 0, or 3 to 5 when the host broke the protocol the fake expects.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/proto/event.h"
#include "engine/proto/request.h"
#include "support/wire_bytes.h"
#include "worker/frame_io.h"

// POSIX leaves this declaration to the program, which needs it to count its environment.
extern char** environ;

namespace {

using namespace jeq;
using namespace jeq::engine;
using interp::TeskObject;

// "fds=0,1,2 env=0 err=/dev/null": what the process holds.
std::string probe_report() {
  // Has to run before anything else opens a descriptor, since the result lists whatever the
  // process holds at this moment.
  std::string fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    std::vector<int> open;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      // Listing the directory takes a descriptor of its own, which would otherwise show up as held
      // by the process.
      if (fd != dirfd(d)) open.push_back(fd);
    }
    closedir(d);
    // readdir gives no fixed order, while main compares the text with a fixed prefix.
    std::sort(open.begin(), open.end());
    for (int fd : open) fds += (fds.empty() ? "" : ",") + std::to_string(fd);
  }
  size_t env = 0;
  for (char** e = environ; e && *e; ++e) ++env;
  char target[256] = {};
  // readlink writes no terminator and returns -1 on failure, so the text is built from the count,
  // and a failure leaves "err=" empty.
  const ssize_t n = readlink("/proc/self/fd/2", target, sizeof target - 1);
  return "fds=" + fds + " env=" + std::to_string(env) + " err=" + std::string(target, n > 0 ? n : 0);
}

// Speaks the worker's side of the protocol, with requests on descriptor 0 and events on descriptor
// 1. The mode picks where it departs from good behaviour: at configure, at reset or during a turn.
class Fake {
 public:
  Fake(std::string mode, uint64_t number) : mode_(std::move(mode)), n_(number) {}

  // The first request must be a configure; input that ends before it gives 5, while input that
  // ends later is a normal end with 0. Each request is handled to its end before the next is read.
  int subprocess() {
    auto first = read();
    if (!first || !first->as<ConfigureRequest>()) return 5;
    configure_ = *first->as<ConfigureRequest>();
    if (!at_configure()) return 0;
    for (;;) {
      auto q = read();
      if (!q) return 0;
      if (const auto* c = q->as<ConfigureRequest>()) {
        // A later configure replaces the stored one and is simply acknowledged: the modes in
        // at_configure act on the first configure alone.
        configure_ = *c;
        send(ack_event());
      } else if (q->as<ResetRequest>()) {
        reset();
      } else if (q->as<ExecuteRequest>()) {
        turn();
      } else {
        return 5;
      }
    }
  }

 private:
  // What happens once configure is read; false when the fake is done.
  bool at_configure() {
    if (mode_ == "print-before-ack") {
      send(print_event("early"));
      // drain does not return, so the acknowledgement below is never sent in this mode.
      drain();
    }
    if (mode_ == "fatal-at-configure") {
      send(fatal_error_event(std::string(5000, 'e')));
      std::exit(1);
    }
    if (mode_ == "partial-prefix") {
      // Two bytes of a four-byte length prefix, then the end of the output, so the frame breaks
      // off inside its prefix.
      raw(Bytes{9, 0});
      std::exit(0);
    }
    if (mode_ == "huge-prefix") {
      // Announces a body of 4294967295 bytes and sends none of it, while the process stays alive
      // until its requests close.
      raw(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
      drain();
    }
    if (mode_ == "exit-at-configure") {
      mark();
      std::exit(0);
    }
    send(ack_event());
    if (mode_ == "close-after-ack") {
      // Ends the event stream only: the process lives on and still reads requests.
      close(1);
      drain();
    }
    if (mode_ == "ack-then-exit") std::exit(0);
    if (mode_ == "ack-then-stall") {
      // pause returns after a handled signal, hence the loop. Nothing is read here, so closing the
      // requests does not end this process; a signal has to.
      for (;;) pause();
    }
    return true;
  }

  void reset() {
    if (mode_ == "print-on-reset") {
      send(print_event("instead of ack"));
      return;
    }
    send(ack_event());
    if (mode_ == "print-after-reset-ack") send(print_event("stray"));
  }

  // Answers one execute request. Modes that send an event without completing go back to the loop
  // in subprocess, which accepts only configure, reset and execute, so a reply to such an event
  // ends the fake with 5.
  void turn() {
    // Modes that differ only at reset run like "good".
    if (mode_ == "good" || mode_ == "print-after-reset-ack" || mode_ == "print-on-reset") {
      // The process id as result shows whether two runs were served by the same process.
      return complete(TeskObject::integer(getpid()));
    }
    if (mode_ == "exit-at-execute") {
      mark();
      std::exit(0);
    }
    if (mode_ == "probe") {
      send(print_event(probe_report()));
      return complete(TeskObject::none());
    }
    if (mode_ == "echo-duration") {
      // Needs a configuration that sets both the limits and the duration, as neither is checked
      // before it is dereferenced.
      return complete(TeskObject::integer(static_cast<int64_t>(*configure_.limits->max_duration_micros)));
    }
    if (mode_ == "prints") {
      for (uint64_t i = 0; i < n_; ++i) send(print_event("x"));
      return complete(TeskObject::none());
    }
    if (mode_ == "output") {
      // Splits the total into events of at most 65520 bytes: "output-100000" sends 65520 and then
      // 34480, and a total of 0 sends no print at all.
      for (uint64_t left = n_; left > 0;) {
        const uint64_t take = left < 65520 ? left : 65520;
        send(print_event(std::string(take, 'o')));
        left -= take;
      }
      return complete(TeskObject::none());
    }
    if (mode_ == "print-stream") return send(kind_event(PrintEvent{static_cast<int32_t>(n_), "to another stream"}));
    if (mode_ == "print-over-cap") return send(print_event(std::string(1114112, 'p')));
    // The byte 0xFF occurs in no valid UTF-8 text. The message is put together by hand and skips
    // encode_event_frame.
    if (mode_ == "print-invalid-utf8")
      return body(testing::ld(1, testing::cat({testing::vi(1, 1), testing::ld(2, Bytes{0xFF})})));
    if (mode_ == "lookup-over-cap") return send(kind_event(NameLookupEvent{std::string(1200000, 'n'), std::nullopt}));
    if (mode_ == "kindless-over-cap") return body(testing::ld(13, std::string(1200000, 'k')));
    if (mode_ == "call-foo") return send(kind_event(FunctionCallEvent{"foo", {}, {}, 1, std::nullopt}));
    if (mode_ == "call-object-id") {
      std::vector<TeskObject> args;
      args.push_back(TeskObject::string("a.txt"));
      return send(kind_event(FunctionCallEvent{"jeq_read", std::move(args), {}, 1, interp::BoundaryId{}}));
    }
    if (mode_ == "resolve-futures") return send(kind_event(ResolveFuturesEvent{{1}}));
    if (mode_ == "name-lookup") {
      send(kind_event(NameLookupEvent{"x", std::nullopt}));
      auto q = read();
      const auto* reply = q ? q->as<NameLookupReply>() : nullptr;
      // True only for a reply that says the name is not defined; another kind of request, or the
      // end of input, gives false.
      return complete(TeskObject::boolean(reply && std::holds_alternative<NotDefined>(reply->member)));
    }
    if (mode_ == "os-call-no-arm") return send(kind_event(OsCallEvent{1, std::nullopt}));
    if (mode_ == "open-r-plus") return send(kind_event(OsCallEvent{1, OsCallMember{18, WireOpen{"a.txt", "r+"}}}));
    if (mode_ == "getenv-no-default") {
      return send(kind_event(OsCallEvent{1, OsCallMember{21, WireGetenv{"HOME", ValueField{}}}}));
    }
    if (mode_ == "complete-no-value") return send(kind_event(CompleteEvent{ValueField{}}));
    if (mode_ == "complete-kindless") return send(kind_event(CompleteEvent{ValueField{true, std::nullopt}}));
    if (mode_ == "ack-mid-run") return send(ack_event());
    if (mode_ == "calls") return calls();
    // A mode unknown to this function gets this far only when a turn is asked for.
    std::exit(4);
  }

  // Four writes, alternating OS calls and tool calls; each waits for its
  // reply. Completes with the number of replies.
  void calls() {
    int64_t replies = 0;
    for (uint32_t i = 1; i <= 4; ++i) {
      // The ids 1 to 4 give a.txt, b.txt, c.txt and d.txt; the odd ones go out as OS calls, the
      // even ones as tool calls.
      const std::string path = std::string(1, static_cast<char>('a' + i - 1)) + ".txt";
      if (i % 2 == 1) {
        send(kind_event(OsCallEvent{i, OsCallMember{14, WireTextWrite{path, "os"}}}));
      } else {
        std::vector<TeskObject> args;
        args.push_back(TeskObject::string(path));
        args.push_back(TeskObject::string("tool"));
        send(kind_event(FunctionCallEvent{"jeq_write", std::move(args), {}, i, std::nullopt}));
      }
      auto q = read();
      // A reply must carry the id of the call just sent, so a result is only ever completed with
      // 4.
      if (!q || !q->as<CallReply>() || q->as<CallReply>()->call_id != i) std::exit(5);
      ++replies;
    }
    complete(TeskObject::integer(replies));
  }

  void complete(TeskObject v) { send(complete_event(std::move(v))); }

  static ChildEvent kind_event(ChildEventKind kind) {
    ChildEvent e;
    e.kind = std::move(kind);
    return e;
  }

  void send(const ChildEvent& e) {
    auto frame = encode_event_frame(e);
    if (!frame.ok() || !worker::write_all(1, *frame)) std::exit(3);
  }
  // Frames a body without looking at it, behind its length in four bytes, lowest first: 300 bytes
  // give 2C 01 00 00.
  void body(const Bytes& b) {
    Bytes frame{static_cast<uint8_t>(b.size()), static_cast<uint8_t>(b.size() >> 8),
                static_cast<uint8_t>(b.size() >> 16), static_cast<uint8_t>(b.size() >> 24)};
    frame.insert(frame.end(), b.begin(), b.end());
    raw(frame);
  }
  void raw(const Bytes& b) {
    if (!worker::write_all(1, b)) std::exit(3);
  }

  // Returns nothing when the input ends between frames; a broken frame or an unacceptable request
  // exits with 5 right here, so callers see neither.
  std::optional<WorkerRequest> read() {
    auto body = input_.next();
    if (!body.ok()) std::exit(5);
    if (!*body) return std::nullopt;
    auto q = accept_worker_request(**body);
    if (!q.ok()) std::exit(5);
    return std::move(*q);
  }
  // Appends a line to the file the configuration names as its script: the
  // tests count the workers that a run reached this way.
  void mark() {
    // O_APPEND puts each line at the current end of the file, so workers sharing it do not
    // overwrite one another.
    const int fd = ::open(configure_.script_name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, "x\n", 2) != 2) std::exit(4);
    ::close(fd);
  }
  // Reads until the host closes the requests, then ends.
  [[noreturn]] void drain() {
    while (read()) {
    }
    std::exit(0);
  }

  std::string mode_;
  uint64_t n_;
  worker::FrameInput input_{0};
  // The latest configure request read; mark and "echo-duration" depend on it.
  ConfigureRequest configure_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string name = argv[0];
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  uint64_t number = 0;
  // Only a tail made up wholly of digits is a number: "prints-16383" becomes "prints" and 16383,
  // while "call-foo" keeps its full name and the number 0.
  if (const size_t dash = name.rfind('-'); dash != std::string::npos && dash + 1 < name.size() &&
                                           name.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
    number = std::strtoull(name.c_str() + dash + 1, nullptr, 10);
    name.resize(dash);
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    const std::string seen = probe_report();
    // The space after the 2 matters: a further descriptor would put a comma there and fail the
    // comparison. The target of descriptor 2 is not compared.
    const bool clean = seen.rfind("fds=0,1,2 env=0 ", 0) == 0;
    std::printf("%s\n", name != "probe" || clean ? std::string(kInterpreterVersion).c_str() : seen.c_str());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "subprocess") == 0) return Fake(name, number).subprocess();
  return 2;
}
