#pragma once

#include "core/speakers/SpeakerModelManifest.h"

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orvane {

struct SpeakerModelRequest {
    // What SpeakerModelManifest::url() gives for `file`.
    std::string url;
    SpeakerModelFile file;
};

// Where the files of a speaker model come from. An install calls download() on its own thread; cancel() may come
// from any other one.
class SpeakerModelTransport {
public:
    // At most this much reaches `consume` at once.
    static constexpr std::size_t largestPiece = 1 << 20;

    using Consume = std::function<void(std::string_view piece)>;

    virtual ~SpeakerModelTransport() = default;

    // Hands the file's bytes to `consume` in order, and returns when all of them were delivered. Fails when it cannot
    // deliver exactly that file, passes on what `consume` throws, and ends with Cancelled when `stop` says so.
    virtual void download(const SpeakerModelRequest& request, const Consume& consume, const std::stop_token& stop) = 0;
    // Makes a running download end soon with Cancelled; nothing more reaches its `consume`.
    virtual void cancel() = 0;
};

} // namespace orvane
