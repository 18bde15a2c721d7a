#include "support/agent_share/StoppedReader.h"

#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace orvane::test {

StoppedReader::StoppedReader(const Path& path)
    : process_({"sqlite3", "-readonly", path.string()},
               {.pipeInput = true, .pipeOutput = true, .ownProcessGroup = true}) {
    // As agents' reads, it waits for a lock that a writer holds for a moment, as while the log is emptied.
    process_.input().write(".timeout 10000\nBEGIN;\nSELECT 'reading', count(*) FROM meta;\n");
    // Stopped once the read has begun, which its answer shows.
    std::string answer;
    char byte = 0;
    while (!answer.ends_with("\n")) {
        if (::read(process_.output().get(), &byte, 1) != 1)
            throw std::runtime_error("the reader ended before its read: " + answer);
        answer += byte;
    }
    if (!answer.starts_with("reading|"))
        throw std::runtime_error("the reader did not read the store: " + answer);
    process_.signal(SIGSTOP);
}

StoppedReader::~StoppedReader() {
    process_.signal(SIGKILL);
    process_.wait();
}

} // namespace orvane::test
