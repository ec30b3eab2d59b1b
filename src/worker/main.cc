// jeq-tesk-worker: the interpreter in a process of its own.
//   jeq-tesk-worker --version     prints "jeq-tesk-worker {package} Tesk {interpreter}"
//   jeq-tesk-worker subprocess    serves the host's requests on standard input,
//                                 writing events to standard output
// Exit status: 0 after --version or at the end of the input; 1 after a
// failure reported as a FatalError event (a bad request, an internal
// fault); 2 for any other arguments.
#include <cstdio>
#include <cstring>

#include "base/fatal.h"
#include "base/version.h"
#include "engine/proto/request.h"
#include "worker/session.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    const std::string line = std::string("jeq-tesk-worker ") + jeq::kVersion + " Tesk " +
                             std::string(jeq::engine::kInterpreterVersion) + "\n";
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && std::strcmp(argv[1], "subprocess") == 0) {
    jeq::worker::Session session(0, 1);
    try {
      return session.serve();
    } catch (const jeq::InternalFault& fault) {
      session.report_fatal(fault.what());
      return 1;
    }
  }
  std::fputs("usage: jeq-tesk-worker --version | jeq-tesk-worker subprocess\n", stderr);
  return 2;
}
