/*
 * Passes each request to the model downloader with fixed site rules, and stops it when either the
 * caller or cancel() asks.
 */
#include "local/speakers/HttpSpeakerModelTransport.h"

#include "base/Error.h"

namespace orvane {

HttpSpeakerModelTransport::HttpSpeakerModelTransport(ModelDownloader downloader) : downloader_(std::move(downloader)) {
    site_.package = "speaker-models";
    site_.redirectHosts.assign(std::begin(speakerModelHosting::redirectHosts),
                               std::end(speakerModelHosting::redirectHosts));
}

void HttpSpeakerModelTransport::download(const SpeakerModelRequest& request, const Consume& consume,
                                         const std::stop_token& stop) {
    // The downloader takes one token, so two sources feed this one. A stop requested earlier runs
    // its callback at once, so a cancelled transport stays cancelled.
    std::stop_source both;
    const std::stop_callback byCaller(stop, [&] { both.request_stop(); });
    const std::stop_callback byCancel(cancelled_.get_token(), [&] { both.request_stop(); });
    downloader_.stream(site_, request.url, request.file.size, consume, both.get_token());
}

} // namespace orvane
