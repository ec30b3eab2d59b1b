// In the sanitizer builds the worker writes its reports into a directory;
// once every test of this executable has ended (and with it every worker it
// started), none may be there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class WorkerReports : public ::testing::Environment {
 public:
  void TearDown() override {
    const std::filesystem::path dir = JEQ_WORKER_SANITIZER_LOG_DIR;
    if (dir.empty() || !std::filesystem::is_directory(dir)) return;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      ADD_FAILURE() << "the worker's sanitizers reported (remove the file once read) " << entry.path() << ":\n"
                    << text.str();
    }
  }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new WorkerReports);

}  // namespace
