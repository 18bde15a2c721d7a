#pragma once

#include "base/Date.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvane {

struct AgentShareStatus {
    enum class State { ready, incompatible, unavailable, disabled, notConfigured };

    State state = State::notConfigured;
    // When ready.
    std::int64_t generation = 0;
    Date generatedAt;
    // When incompatible: the store's format, if it names one.
    std::optional<std::int64_t> version;
    // When unavailable.
    std::string reason;
    // When unavailable: the application runs, and is putting a store in place.
    bool updating = false;
    // When unavailable: the shared directory's disk has no room for what reading the store takes.
    bool diskFull = false;
    // When unavailable: another connection kept the store busy for longer than the read waits, as one that rebuilds
    // the index of its log does. It is read once that one lets go.
    bool busy = false;

    std::string message() const;
    // The state as `orvane-mcp status` names it.
    std::string description() const;
};

// A read that the store or the arguments rule out. what() is the sentence for the agent.
class AgentShareReadError : public std::runtime_error {
public:
    explicit AgentShareReadError(AgentShareStatus status);
    static AgentShareReadError invalidArgument(const std::string& message);
    static AgentShareReadError notFound();

    // Present when the store is not ready.
    const std::optional<AgentShareStatus>& status() const { return status_; }

private:
    explicit AgentShareReadError(const std::string& message) : std::runtime_error(message) {}

    std::optional<AgentShareStatus> status_;
};

} // namespace orvane
