// The first GetInstance of the process, so this binary holds this test alone.
#include <dirent.h>

#include <thread>
#include <vector>

#include "absl/synchronization/barrier.h"
#include "gtest/gtest.h"
#include "session/vqos.h"

namespace {

// Number of threads of this process.
int ThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

TEST(VqosInstanceTest, ConcurrentFirstCallsCreateOneInstanceAndOneWorker) {
  const int threads_before = ThreadCount();
  ASSERT_GT(threads_before, 0);

  constexpr int kCallers = 8;
  absl::Barrier* start = new absl::Barrier(kCallers);  // deleted by the last thread through it
  std::vector<VQOS*> instances(kCallers, nullptr);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      if (start->Block()) delete start;
      instances[i] = VQOS::GetInstance();
    });
  }
  for (std::thread& caller : callers) caller.join();

  for (VQOS* instance : instances) EXPECT_EQ(instance, instances[0]);
  EXPECT_NE(instances[0], nullptr);
  // The callers have ended; what remains besides the test's threads is the one worker.
  EXPECT_EQ(ThreadCount(), threads_before + 1);
}

}  // namespace
