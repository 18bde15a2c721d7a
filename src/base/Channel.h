#pragma once

#include "base/Future.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane {

// Hands values from any thread to one coroutine, in order. It has no bound.
template <class T>
class Channel {
public:
    // A value sent after close() is dropped.
    void send(T value) {
        const std::scoped_lock lock(mutex_);
        if (!closed_)
            values_.push_back(std::move(value));
        changed_.resolve();
    }

    // Puts `value` in the place of the newest value that waits, where `replaces(waiting, value)`, and says whether it
    // did; `value` is left as it was otherwise.
    template <class Replaces>
    bool replaceNewest(T& value, Replaces replaces) {
        const std::scoped_lock lock(mutex_);
        if (closed_ || values_.empty() || !replaces(std::as_const(values_.back()), std::as_const(value)))
            return false;
        values_.back() = std::move(value);
        changed_.resolve();
        return true;
    }

    void close() {
        const std::scoped_lock lock(mutex_);
        closed_ = true;
        changed_.resolve();
    }

    // The next value; nothing once the channel is closed and empty. Throws Cancelled only while it has to wait.
    Task<std::optional<T>> receive() {
        while (const auto change = changeToWaitFor())
            co_await change->cancellable();
        co_return tryReceive();
    }

    std::optional<T> tryReceive() {
        const std::scoped_lock lock(mutex_);
        if (values_.empty())
            return std::nullopt;
        std::optional<T> value(std::move(values_.front()));
        values_.pop_front();
        return value;
    }

private:
    std::optional<Future<>> changeToWaitFor() {
        const std::scoped_lock lock(mutex_);
        if (closed_ || !values_.empty())
            return std::nullopt;
        return changed_ = Future<>();
    }

    std::mutex mutex_;
    std::deque<T> values_;
    bool closed_ = false;
    Future<> changed_;
};

} // namespace orvane
