#pragma once

#include "local/speakers/SpeakerModelTransport.h"
#include "local/speech/ModelDownloader.h"

#include <mutex>

namespace orvane {

// Downloads the files of a speaker model from the model-hosting site, with the redirect rule of every model download.
// Each file arrives in one exchange; a failed one is fetched again by the next install.
class HttpSpeakerModelTransport : public SpeakerModelTransport {
public:
    explicit HttpSpeakerModelTransport(ModelDownloader downloader);

    // Fails with ModelDownloadError, NetworkError or Cancelled.
    void download(const SpeakerModelRequest& request, const Consume& consume, const std::stop_token& stop) override;
    void cancel() override { cancelled_.request_stop(); }

private:
    const ModelDownloader downloader_;
    ModelPackage site_;
    std::stop_source cancelled_;
};

} // namespace orvane
