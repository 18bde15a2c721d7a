#pragma once

#include "platform/files/FileDescriptor.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct ProcessOptions {
    // Laid over our own environment; an absent value removes the variable.
    std::map<std::string, std::optional<std::string>> environment;
    bool inheritEnvironment = true;
    // Without a pipe, standard input is /dev/null and standard output is ours.
    bool pipeInput = false;
    bool pipeOutput = false;
    // Where standard error goes instead of ours.
    std::optional<Path> errorFile;
    // In a process group of its own, so that a stop of it leaves none in ours: the system hangs up a group with a
    // stopped member as soon as the group loses its last tie to the rest of its session.
    bool ownProcessGroup = false;
};

// Another program, started without a shell. It is killed with the object, and also when the thread that started
// it ends, so it never outlives us. Not thread-safe, except for signal().
class ChildProcess {
public:
    // The first argument names the program, by path or as found on PATH. Fails with std::system_error.
    explicit ChildProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t id() const { return id_; }
    // Our ends of the pipes.
    FileDescriptor& input() { return input_; }
    FileDescriptor& output() { return output_; }
    // Everything that the child writes until it closes its output.
    std::string readOutput();

    void signal(int number) const;
    // The exit status, or 128 plus the signal that ended it; nothing while it runs.
    std::optional<int> exitStatus() const;
    int wait() const;

private:
    std::optional<int> status(int waitOptions) const;

    pid_t id_ = -1;
    FileDescriptor input_;
    FileDescriptor output_;
};

} // namespace orvane
