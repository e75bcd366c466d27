// A worker thread that cannot be started fails the first GetInstance, and the next call makes
// the reporter after all instead of waiting for ever. The first GetInstance of the process, so
// this binary holds this test alone.
#include <functional>
#include <system_error>
#include <thread>

#include "gtest/gtest.h"
#include "session/vqos.h"

namespace {

std::thread FailToStart(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "thread constructor failed");
}

TEST(VqosStartFailureTest, FailedWorkerStartIsAnErrorAndTheNextCallSucceeds) {
  VQOS::SetThreadStarterForTesting(&FailToStart);
  EXPECT_THROW(VQOS::GetInstance(), std::system_error);
  VQOS::SetThreadStarterForTesting(nullptr);
  VQOS* instance = VQOS::GetInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(VQOS::GetInstance(), instance);
  instance->AddQos(0, 0, "after a failed start", 0, 0);
  instance->WaitUntilIdle();  // the worker runs
}

}  // namespace
