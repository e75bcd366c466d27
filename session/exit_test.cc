// A C host that returns from main with its session running (session/testing/exit_host.c), run
// several times over the library's main graph: each run must exit with status 0, neither
// crashing nor (under the sanitizers) reporting a fault while the process's exit handlers run.
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"

extern char** environ;

namespace {

constexpr int kRuns = 12;

// The host program, built beside this test.
std::string HostPath() {
  char self[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  EXPECT_GT(length, 0);
  const std::string path(self, length > 0 ? length : 0);
  return path.substr(0, path.rfind('/') + 1) + "exit_host";
}

// Runs `program` and returns its wait status.
int RunToEnd(const std::string& program) {
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

TEST(ExitTest, HostReturningFromMainWithASessionRunningExitsCleanly) {
  ASSERT_EQ(setenv("NUVELA_RESOURCE_DIR", NUVELA_RESOURCE_DIR, 1), 0);
  const std::string host = HostPath();
  for (int run = 0; run < kRuns; ++run) {
    const int status = RunToEnd(host);
    ASSERT_TRUE(WIFEXITED(status)) << "run " << run << " ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run;
  }
}

}  // namespace
