/*
 * Tests GlContext through its public calls: each TEST_F gets its own context from SetUp, then
 * checks, through Run and RunWithoutWaiting, where functions execute, what status comes back, how
 * nested and concurrent calls behave, and that dropping the last reference on the GL thread
 * neither deadlocks nor crashes. The free-standing tests create their own contexts. They check
 * that two contexts get distinct EGL contexts and that destroying one leaves the other usable.
 * They also check that a shared context sees its group's textures, and that a context left to
 * finish on its own thread is waited for at process exit.
 */
#include "mediapipe/gpu/gl_context.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"

namespace mediapipe {
namespace {

// gtest builds a new fixture for every test, so a test that moves context_ away leaves the next
// test a context of its own.
class GlContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Create fails where no EGL display initialises; the ASSERT then stops SetUp and gtest does
    // not run the test body.
    absl::StatusOr<std::shared_ptr<GlContext>> context = GlContext::Create();
    ASSERT_TRUE(context.ok()) << context.status();
    context_ = *std::move(context);
  }

  std::shared_ptr<GlContext> context_;
};

TEST_F(GlContextTest, ReportsTheVersionTheProcessAskedFor) {
  const char* override_version = std::getenv("MESA_GLES_VERSION_OVERRIDE");
  // A null result means the variable is unset; only the exact string "2.0" lets the checks run.
  if (override_version == nullptr || std::string(override_version) != "2.0") {
    GTEST_SKIP() << "Run under MESA_GLES_VERSION_OVERRIDE=2.0 (ctest sets it).";
  }
  EXPECT_EQ(context_->gl_major_version(), 2);
  // The frame path relies on both BGRA extensions being found where Mesa has them.
  EXPECT_TRUE(context_->SupportsBgraTextures());
  EXPECT_TRUE(context_->SupportsBgraReadback());
  // 2048 is a lower bound only; the driver may report more.
  EXPECT_GE(context_->max_texture_size(), 2048);
}

TEST_F(GlContextTest, RunsOnTheGlThreadWithTheContextCurrent) {
  // The test's own thread is not the GL thread.
  EXPECT_FALSE(context_->IsCurrent());
  bool was_current = false;
  EGLContext egl_context = EGL_NO_CONTEXT;
  ASSERT_TRUE(context_
                  ->Run([&] {
                    was_current = context_->IsCurrent();
                    // Reads what EGL has current on the thread running the function;
                    // EGL_NO_CONTEXT there would mean Run executed it without the context made
                    // current.
                    egl_context = eglGetCurrentContext();
                    return absl::OkStatus();
                  })
                  .ok());
  EXPECT_TRUE(was_current);
  EXPECT_NE(egl_context, EGL_NO_CONTEXT);
}

TEST_F(GlContextTest, ReturnsTheStatusOfTheFunction) {
  // Run hands back the function's status unchanged, code and message both.
  absl::Status status =
      context_->Run([] { return absl::FailedPreconditionError("from the GL thread"); });
  EXPECT_EQ(status, absl::FailedPreconditionError("from the GL thread"));
}

TEST_F(GlContextTest, NestedRunExecutesAtOnce) {
  // Waiting for the GL thread from the GL thread would deadlock.
  int depth = 0;
  absl::Status status = context_->Run([&] {
    depth = 1;
    // This inner Run is called on the GL thread, so it runs its function at once; if it queued and
    // waited instead, the outer Run would never return.
    return context_->Run([&] {
      depth = 2;
      return absl::OkStatus();
    });
  });
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(depth, 2);
}

TEST_F(GlContextTest, RunsFunctionsFromManyThreadsOneAtATime) {
  constexpr int kThreads = 8;
  constexpr int kRunsPerThread = 200;
  // Not atomic: only serialised execution on one thread counts correctly.
  int count = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRunsPerThread; ++i) {
        // ASSERT_TRUE inside a void lambda only returns from that lambda; the other threads keep
        // going.
        ASSERT_TRUE(context_
                        ->Run([&] {
                          ++count;
                          return context_->IsCurrent() ? absl::OkStatus()
                                                       : absl::InternalError("off thread");
                        })
                        .ok());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 8 threads times 200 runs gives 1600.
  EXPECT_EQ(count, kThreads * kRunsPerThread);
}

TEST_F(GlContextTest, RunsQueuedFunctionsInOrderBeforeALaterRun) {
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    // `i` is captured by value, so each queued function keeps its own number. `order` stays alive
    // for them because the Run below waits.
    context_->RunWithoutWaiting([&order, i] { order.push_back(i); });
  }
  ASSERT_TRUE(context_
                  ->Run([&] {
                    order.push_back(5);
                    return absl::OkStatus();
                  })
                  .ok());
  // Run's function queues behind the five queued ones, and Run returns only after it has run, so
  // all six pushes are done by now.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(GlContextTest, LastReferenceMayDropOnTheGlThread) {
  // The destructor then cannot wait for its own thread; it must neither deadlock nor crash.
  absl::Notification dropped;
  // Moving context_ into the lambda leaves the fixture's pointer null, so reset() below drops the
  // test's only reference on the GL thread and the destructor runs there.
  context_->RunWithoutWaiting([context = std::move(context_), &dropped]() mutable {
    context.reset();
    dropped.Notify();
  });
  // Keeps the test from ending before the drop has happened.
  dropped.WaitForNotification();
}

// A thread whose context was dropped on it still has work (here a queued function, then the EGL
// teardown); the process waits for it at exit instead of freeing EGL's state under it.
TEST(GlContextExitTest, AThreadLeftToFinishOnItsOwnIsWaitedForAtExit) {
  // The threadsafe style re-runs the test binary for the child, so the child does not inherit a
  // process where the fixture's GL threads already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Passes only if the child exits with code 0 and its stderr contains "queued work done".
  EXPECT_EXIT(
      {
        std::shared_ptr<GlContext> context = *GlContext::Create();
        GlContext* const raw = context.get();
        absl::Notification queued;
        absl::Notification dropped;
        raw->RunWithoutWaiting([context = std::move(context), &queued, &dropped]() mutable {
          // Holding here until the second function is queued ensures the destructor, run by
          // reset(), still finds work in the queue.
          queued.WaitForNotification();
          context.reset();
          dropped.Notify();
        });
        // Runs after the drop, as the thread empties its queue before it ends.
        raw->RunWithoutWaiting([] {
          // The sleep makes this work outlast the main thread's std::exit call, so the line is
          // printed only if exit waits for the GL thread.
          absl::SleepFor(absl::Milliseconds(100));
          std::fputs("queued work done\n", stderr);
        });
        queued.Notify();
        dropped.WaitForNotification();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "queued work done");
}

TEST(GlContextCreateTest, ContextsAreIndependent) {
  absl::StatusOr<std::shared_ptr<GlContext>> first = GlContext::Create();
  absl::StatusOr<std::shared_ptr<GlContext>> second = GlContext::Create();
  ASSERT_TRUE(first.ok() && second.ok());
  EGLContext first_egl = EGL_NO_CONTEXT;
  EGLContext second_egl = EGL_NO_CONTEXT;
  ASSERT_TRUE((*first)
                  ->Run([&] {
                    first_egl = eglGetCurrentContext();
                    return absl::OkStatus();
                  })
                  .ok());
  ASSERT_TRUE((*second)
                  ->Run([&] {
                    second_egl = eglGetCurrentContext();
                    return absl::OkStatus();
                  })
                  .ok());
  // Two plain Create calls must yield two separate EGL contexts.
  EXPECT_NE(first_egl, second_egl);
  // Destroying one leaves the other usable (the shared EGL display stays initialised).
  first->reset();
  EXPECT_TRUE((*second)
                  ->Run([] {
                    glClearColor(0, 0, 0, 0);
                    // glClearColor with these arguments raises no GL error, so any error here
                    // means the second context was broken by the first one's teardown.
                    return glGetError() == GL_NO_ERROR ? absl::OkStatus()
                                                       : absl::InternalError("GL error");
                  })
                  .ok());
}

// A texture made by one context is seen by a context of its share group, and not by another.
TEST(GlContextCreateTest, SharedContextSeesTheObjectsOfItsGroup) {
  absl::StatusOr<std::shared_ptr<GlContext>> first = GlContext::Create();
  ASSERT_TRUE(first.ok()) << first.status();
  absl::StatusOr<std::shared_ptr<GlContext>> shared = GlContext::CreateShared(**first);
  absl::StatusOr<std::shared_ptr<GlContext>> apart = GlContext::Create();
  ASSERT_TRUE(shared.ok() && apart.ok());
  GLuint texture = 0;
  ASSERT_TRUE((*first)
                  ->Run([&] {
                    glGenTextures(1, &texture);
                    // glGenTextures only reserves the name; binding it once makes it a texture
                    // object, which glIsTexture needs to report true.
                    glBindTexture(GL_TEXTURE_2D, texture);
                    glBindTexture(GL_TEXTURE_2D, 0);
                    // Per the header's rule, the texture is ready for the shared context only
                    // after glFinish on this thread.
                    glFinish();
                    return absl::OkStatus();
                  })
                  .ok());
  auto is_texture = [texture](GlContext& context) {
    GLboolean result = GL_FALSE;
    context
        .Run([&] {
          result = glIsTexture(texture);
          return absl::OkStatus();
        })
        .IgnoreError();
    return result == GL_TRUE;
  };
  EXPECT_TRUE(is_texture(**shared));
  // `apart` is outside the share group and has made no textures, so the same name is not a texture
  // there.
  EXPECT_FALSE(is_texture(**apart));
  // Run has returned, and the test thread is not the shared context's GL thread.
  EXPECT_FALSE((*shared)->IsCurrent());
}

}  // namespace
}  // namespace mediapipe
