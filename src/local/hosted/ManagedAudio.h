#pragma once

#include "core/post/GeminiPostProtocol.h"
#include "platform/files/FileDescriptor.h"

#include <stop_token>

namespace orvane {

// The open file of one chunk for the hosted service, proved against its digest. It is never held in memory.
class ManagedAudio {
public:
    // Reads the whole file. One that is empty or has another digest is PostTranscriptionError::conflict, and one over
    // the service's limit ManagedFailure::audioTooLarge.
    ManagedAudio(FileDescriptor reader, GeminiPostProtocol::AudioType type, std::string expectedDigest,
                 const std::stop_token& stop = {});

    // For HttpRequest::bodyFile, as often as needed.
    const FileDescriptor& reader() const { return reader_; }
    std::int64_t byteSize() const { return byteSize_; }
    const std::string& sha256() const { return sha256_; }
    GeminiPostProtocol::AudioType type() const { return type_; }

private:
    FileDescriptor reader_;
    std::int64_t byteSize_;
    std::string sha256_;
    GeminiPostProtocol::AudioType type_;
};

} // namespace orvane
