/*
 * Starts a program with fork and exec, then signals, reads from and waits for it through the id
 * and pipe ends kept in the object. The constructor returns only once exec has succeeded, or
 * throws the error that the child reports over a third pipe. Status queries leave an ended child
 * unreaped; the destructor kills and reaps it.
 */
#include "platform/process/ChildProcess.h"

#include "base/Error.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>

namespace orvane {

namespace {

struct Pipe {
    Pipe() {
        int ends[2];
        // Close-on-exec keeps these ends out of the started program, while the copies that dup2
        // makes stay open. It also lets a successful exec close the failure pipe's writing end.
        if (pipe2(ends, O_CLOEXEC) != 0)
            throwErrno("pipe");
        reading = FileDescriptor(ends[0]);
        writing = FileDescriptor(ends[1]);
    }

    FileDescriptor reading;
    FileDescriptor writing;
};

// A name in options.environment drops the inherited entry even when its value is absent, which is
// how a variable is removed: with A=1 inherited, A mapped to 2 gives only A=2, and A without a
// value gives nothing.
std::vector<std::string> environmentFor(const ProcessOptions& options) {
    std::vector<std::string> entries;
    for (char** entry = environ; options.inheritEnvironment && *entry; ++entry) {
        const std::string text = *entry;
        if (!options.environment.contains(text.substr(0, text.find('='))))
            entries.push_back(text);
    }
    for (const auto& [name, value] : options.environment)
        if (value)
            entries.push_back(name + "=" + *value);
    return entries;
}

std::vector<char*> pointersTo(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const auto& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Runs between fork and exec, where only async-signal-safe calls are allowed.
[[noreturn]] void become(char* const* arguments, char* const* environment, std::array<int, 3> streams, pid_t parent,
                         bool ownProcessGroup, int failureReport) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (ownProcessGroup)
        setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    for (int stream = 0; stream < 3; ++stream)
        if (streams[stream] >= 0)
            dup2(streams[stream], stream);
    // If the parent ended before prctl ran, no death signal will come, and only the changed parent
    // id shows it.
    if (getppid() == parent)
        execvpe(arguments[0], arguments, environment);
    const int error = errno;
    std::ignore = write(failureReport, &error, sizeof error);
    _exit(127);
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    Pipe input, output, failure;
    const auto nothing = FileDescriptor::open("/dev/null", O_RDONLY);
    const auto errors =
        options.errorFile ? FileDescriptor::open(*options.errorFile, O_WRONLY | O_CREAT | O_APPEND) : FileDescriptor();
    const std::array streams{options.pipeInput ? input.reading.get() : nothing.get(),
                             options.pipeOutput ? output.writing.get() : -1, errors.get()};
    // Everything here that allocates is done before the fork, as the child may not.
    const auto environment = environmentFor(options);
    const auto argumentPointers = pointersTo(arguments);
    const auto environmentPointers = pointersTo(environment);

    const pid_t parent = getpid();
    id_ = fork();
    if (id_ < 0)
        throwErrno("fork");
    if (id_ == 0)
        become(argumentPointers.data(), environmentPointers.data(), streams, parent, options.ownProcessGroup,
               failure.writing.get());

    // While we held this end open too, the read below would never see end of file after a
    // successful exec.
    failure.writing.close();
    if (int error = 0; failure.reading.readSome({reinterpret_cast<char*>(&error), sizeof error}) > 0) {
        // The destructor does not run when a constructor throws, so the child is reaped here.
        waitpid(id_, nullptr, 0);
        throw std::system_error(error, std::generic_category(), arguments.front());
    }
    if (options.pipeInput)
        input_ = std::move(input.writing);
    if (options.pipeOutput)
        output_ = std::move(output.reading);
}

ChildProcess::~ChildProcess() {
    signal(SIGKILL);
    while (waitpid(id_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::string ChildProcess::readOutput() {
    std::string content;
    std::array<char, 65536> piece;
    while (const auto count = output_.readSome(piece))
        content.append(piece.data(), count);
    return content;
}

void ChildProcess::signal(int number) const {
    kill(id_, number);
}

std::optional<int> ChildProcess::exitStatus() const {
    return status(WNOHANG);
}

int ChildProcess::wait() const {
    return *status(0);
}

// The child is reaped only by the destructor, so its id cannot pass to another process while signal() may use it.
std::optional<int> ChildProcess::status(int waitOptions) const {
    // With WNOHANG and a child still running, waitid succeeds and leaves si_pid zero.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOWAIT | waitOptions) != 0)
        if (errno != EINTR)
            throwErrno("waitid");
    if (info.si_pid == 0)
        return std::nullopt;
    // Exit status 3 gives 3; death by SIGKILL, number 9, gives 137.
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
}

} // namespace orvane
