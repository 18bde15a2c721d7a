/*
 * Passes audio to a child process and turns the lines it answers with into a result or an
 * exception. The constructor starts the child with the model's paths and the threshold as
 * arguments, push() writes raw floats to its input, and finish() closes that input and reads until
 * an output or a failure arrives. Since finish() closes the input, it comes last and once. Broken
 * pipes on either side end in fail().
 */
#include "local/speakers/SpeakerToolkitProcess.h"

#include "base/Error.h"
#include "core/speakers/SpeakerError.h"
#include "local/speakers/SpeakerModelStore.h"
#include "platform/files/Places.h"

#include <csignal>
#include <cstring>
#include <system_error>

namespace orvane {

namespace {

namespace protocol = SpeakerToolkitProtocol;

std::vector<std::string> argumentsFor(const SpeakerModelLease& lease, float threshold) {
    return {(places::bundle() / "bin" / protocol::program).string(),
            (lease.directory() / SpeakerModelManifest::segmentationPath).string(),
            (lease.directory() / SpeakerModelManifest::embeddingPath).string(), fmt::format("{}", threshold)};
}

ProcessOptions pipes() {
    ProcessOptions options;
    options.pipeInput = true;
    options.pipeOutput = true;
    return options;
}

// Runs in the initializer list, before the child is started, so a missing program is reported as
// unavailable.
std::vector<std::string> startable(std::vector<std::string> arguments) {
    if (!std::filesystem::is_regular_file(arguments.front()))
        throw Error(SpeakerError::unavailable, 0, "the diarization program is missing");
    return arguments;
}

} // namespace

// kill_ is declared after child_, so it is unregistered before the child is destroyed and its
// pointer stays valid.
SpeakerToolkitProcess::SpeakerToolkitProcess(const SpeakerModelLease& lease, float threshold,
                                             const std::stop_token& stop)
    : stop_(stop), child_(startable(argumentsFor(lease, threshold)), pipes()), kill_(stop, Kill{&child_}) {}

void SpeakerToolkitProcess::fail() {
    // A kill through stop_ breaks the pipe just as a crash does, so the stop is checked first.
    throwIfCancelled(stop_);
    throw Error(SpeakerError::unavailable, 0, "the diarization process ended");
}

void SpeakerToolkitProcess::push(std::span<const float> samples) {
    throwIfCancelled(stop_);
    try {
        child_.input().write({reinterpret_cast<const char*>(samples.data()), samples.size_bytes()});
    } catch (const std::system_error&) {
        fail();
    }
}

SpeakerSDKOutput SpeakerToolkitProcess::finish(const Progress& progress) {
    throwIfCancelled(stop_);
    child_.input().close();
    std::string pending;
    std::array<char, 65'536> piece;
    while (true) {
        std::size_t count = 0;
        try {
            count = child_.output().readSome(piece);
        } catch (const std::system_error&) {
            fail();
        }
        // Zero bytes mean the end of the output, here before any final message.
        if (count == 0)
            fail();
        pending.append(piece.data(), count);
        require(pending.size() <= protocol::longestLine, SpeakerError::resourceLimit);
        // One read may bring several lines or part of one; an unfinished line waits in pending.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            auto message = protocol::parse(std::string_view(pending).substr(0, end));
            pending.erase(0, end + 1);
            if (const auto* step = std::get_if<protocol::Progress>(&message)) {
                if (progress)
                    progress(step->done, step->total);
            } else if (auto* output = std::get_if<SpeakerSDKOutput>(&message)) {
                throwIfCancelled(stop_);
                return std::move(*output);
            } else {
                throwIfCancelled(stop_);
                const auto& code = std::get<protocol::Failure>(message).code;
                // A code that names no SpeakerError becomes invalidModel, with the child's text
                // kept as the message.
                throw Error(fromRawValue<SpeakerError>(code).value_or(SpeakerError::invalidModel), 0, code);
            }
        }
    }
}

} // namespace orvane
