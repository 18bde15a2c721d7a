#pragma once

#include <filesystem>

namespace orvane::test {

// Cuts the process off from the user's home, desktop, session bus, sound server and proxies, and gives it a home,
// a runtime folder and a temporary folder of its own, removed with the object. Every test program starts with one.
class TestEnvironment {
public:
    TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;
    ~TestEnvironment();

private:
    std::filesystem::path root_;
};

} // namespace orvane::test
