#include "support/base/RunLimit.h"

#include "support/base/ProcessorWaits.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

extern char** environ;

namespace orvane::test {

namespace {

using namespace std::chrono_literals;

// Prints where each thread of this program stands, when the debugger is installed, so that a hang says where it hung.
// The debugger stops the program while it reads it and lets it go on after; one that takes too long is ended.
void printEachThreadsStack() {
    // Where the system lets a program be traced only by its own forebears, this one lets its debugger in.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(getpid());
    const char* arguments[] = {"gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its output goes where the test's own messages go, and it reads nothing.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t debugger = 0;
    const int failed = posix_spawnp(&debugger, "gdb", &actions, nullptr, const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "No debugger to print each thread's stack with\n");
        return;
    }
    const auto giveUp = std::chrono::steady_clock::now() + 120s;
    int status = 0;
    while (waitpid(debugger, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "The debugger did not finish printing the stacks\n");
            kill(debugger, SIGKILL);
            waitpid(debugger, &status, 0);
            return;
        }
        std::this_thread::sleep_for(100ms);
    }
}

void watch(const std::stop_token& stop, const std::string& name, std::chrono::seconds limit) {
    RunningTime time;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, stop, 1s, [&] { return stop.stop_requested(); })) {
        if (time.passed(limit)) {
            std::fprintf(stderr,
                         "%s ran longer than %lld s of the time in which it could run, or %lld s of the clock\n",
                         name.c_str(), static_cast<long long>(limit.count()),
                         static_cast<long long>(RunningTime::clockTimesLimit * limit.count()));
            std::fflush(stderr);
            printEachThreadsStack();
            std::fflush(stderr);
            std::abort();
        }
    }
}

class EachTest final : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo& test) override {
        limit_.emplace(std::string(test.test_suite_name()) + "." + test.name(), 300s);
    }
    void OnTestEnd(const testing::TestInfo&) override { limit_.reset(); }

private:
    std::optional<RunLimit> limit_;
};

} // namespace

RunLimit::RunLimit(std::string name, std::chrono::seconds limit)
    : watcher_([name = std::move(name), limit](const std::stop_token& stop) { watch(stop, name, limit); }) {}

void limitEachTestsRun() {
    // The listeners own what is appended, for as long as the program runs.
    testing::UnitTest::GetInstance()->listeners().Append(new EachTest);
}

} // namespace orvane::test
