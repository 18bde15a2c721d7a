#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace orvane::test {

// One thread of a child process, held where the test chooses while the others run on, as a debugger holds it: so that
// the test can force an order of the threads that a loaded machine gives only now and then. Every call comes from the
// thread that made it.
class HeldThread {
public:
    // The thread of `process` that is named `name`. Throws where there is not exactly one.
    static pid_t named(pid_t process, const std::string& name);

    // Returns once `thread` of `process` has come to the first instruction of the function whose mangled name begins
    // with `symbol`, and holds it there. Only that thread may run the function. The process may be stopped: the thread
    // then comes to it only once the process goes on, and goOn() has let it.
    HeldThread(pid_t process, pid_t thread, const std::string& symbol);
    HeldThread(const HeldThread&) = delete;
    HeldThread& operator=(const HeldThread&) = delete;
    // Lets it go on, if it has not yet.
    ~HeldThread();

    // For a process that was stopped when this was made, and has gone on since: lets the thread run up to the
    // function, and returns once it holds there.
    void reach();
    // Lets it go on from there; where the whole process is stopped meanwhile, it goes on with the rest of it.
    void release();

private:
    void waitForStop(int& status) const;

    const pid_t thread_;
    std::uintptr_t address_ = 0;
    long original_ = 0;
    bool attached_ = false;
    bool armed_ = false;
};

} // namespace orvane::test
