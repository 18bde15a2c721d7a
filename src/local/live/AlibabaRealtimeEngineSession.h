/*
 * Binds the fields, secret and origin of one task to the transport that carries it, behind the
 * general engine interface. The first three are const, so starting, finishing and decoding events
 * all work with the same task.
 */
#pragma once

#include "core/providers/ProviderFields.h"
#include "local/live/AlibabaRealtimeTransport.h"
#include "local/live/RealtimeEngineSession.h"

namespace orvane {

// The cloud engine over one connection, running the task `origin.taskID`. Nothing is connected before start().
class AlibabaRealtimeEngineSession final : public RealtimeEngineSession {
public:
    AlibabaRealtimeEngineSession(ProviderFields fields, std::string secret, const RealtimeOrigin& origin,
                                 NetworkRoute route)
        : fields_(std::move(fields)), secret_(std::move(secret)), origin_(origin), transport_(std::move(route)) {}

    bool processesOnDevice() const override { return false; }
    // Both limits are only reported here; neither start() nor receive() measures time itself.
    Duration startTimeout() const override { return 10s; }
    std::optional<Duration> receiveTimeout() const override { return 30s; }

    Task<> start() override;
    Task<RealtimeEvent> receive() override;
    Task<> send(std::string audio, std::int64_t startFrame) override;
    Task<> finish() override;
    // May come before start(), which then fails, because the transport stays cancelled for good.
    void cancel() override { transport_.cancel(); }

private:
    const ProviderFields fields_;
    const std::string secret_;
    const RealtimeOrigin origin_;
    AlibabaRealtimeTransport transport_;
};

} // namespace orvane
