#pragma once

#include "base/Error.h"
#include "base/Job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Expects the statement to throw `Error(code)`.
#define EXPECT_ERROR(code, ...)                                                                                        \
    EXPECT_EQ(::orvane::test::thrownCode<std::remove_cvref_t<decltype(code)>>([&] { (void)(__VA_ARGS__); }),           \
              ::orvane::test::codeName(code))

namespace orvane {

template <NamedEnum E>
void PrintTo(const E& value, std::ostream* stream) {
    *stream << rawValue(value);
}

} // namespace orvane

namespace orvane::test {

// Waits until `condition` holds; in a Qt test the main loop runs meanwhile. False when it still does not hold after
// a time that only a fault explains.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition);

// What waitUntil() does between two looks. The Qt test programs set it to run the main loop.
void setIdleStep(std::function<void()> step);

// The bytes that the heap has handed out and not yet taken back. Only the differences mean anything, and only while no
// other thread allocates.
std::int64_t heapBytesInUse();

// The result of `job`, or its exception.
template <class T>
T await(const Job<T>& job) {
    if (!waitUntil([&] { return job.result().isSettled(); }))
        throw std::runtime_error("the job did not end");
    return job.result().get();
}

// Runs `task` to its end on `executor`, or on a new one.
template <class T>
T await(Task<T> task, const ExecutorPtr& executor = makeSerialExecutor("test")) {
    return await(spawn(executor, std::move(task)));
}

template <NamedEnum Code>
std::string codeName(Code code) {
    return Error(code).what();
}

template <NamedEnum Code>
std::string thrownCode(const std::function<void()>& statement) {
    try {
        statement();
    } catch (const std::exception& error) {
        const auto code = errorCode<Code>(error);
        return code ? codeName(*code) : error.what();
    }
    return "nothing was thrown";
}

} // namespace orvane::test
