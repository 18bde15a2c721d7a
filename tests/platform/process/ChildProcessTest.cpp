#include "platform/process/ChildProcess.h"

#include "support/base/Testing.h"

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace orvane::test {
namespace {

// The state and process group of process `id`, from /proc.
std::pair<char, pid_t> stateAndGroupOf(pid_t id) {
    std::ifstream file("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(file, line);
    // After the name in parentheses, which may hold spaces: the state, the parent and the group.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    fields >> state >> parent >> group;
    return {state, group};
}

// The system hangs up and continues every process of a group that has a stopped member once the group loses its last
// tie to the rest of its session, as when the shell that started a test ends before it: a program that the test stops
// then takes the hangup for the user's and quits. One in a process group of its own leaves none stopped in ours.
TEST(ChildProcess, AStoppedChildOfAGroupOfItsOwnLeavesNoneStoppedInOurs) {
    const ChildProcess child({"sleep", "60"}, {.ownProcessGroup = true});
    child.signal(SIGSTOP);
    ASSERT_TRUE(waitUntil([&] { return stateAndGroupOf(child.id()).first == 'T'; }));
    EXPECT_EQ(stateAndGroupOf(child.id()).second, child.id());
    EXPECT_NE(stateAndGroupOf(child.id()).second, getpgrp());
    child.signal(SIGCONT);
}

} // namespace
} // namespace orvane::test
