#pragma once

#include "core/summary/SummaryError.h"
#include "core/summary/SummaryRequest.h"
#include "platform/network/HttpClient.h"

namespace orvane {

// Sends requests to language-model providers: each once, to exactly the address expected, following no redirect.
// Calls block and give the body of a 2xx answer; failures are SummaryError, or Cancelled. Any thread may call.
class SummaryTransport {
public:
    static constexpr std::size_t maximumRequestBytes = 131072;
    static constexpr std::size_t maximumResponseBytes = 262144;
    static constexpr std::size_t maximumModelListBytes = 5242880;

    // Time-outs are measured on `clock`.
    explicit SummaryTransport(NetworkRoute route, std::shared_ptr<Clock> clock = systemClock())
        : client_(std::move(route), std::move(clock)) {}

    // A POST.
    std::string send(const SummaryRequest& request, std::string_view expectedDestination,
                     const std::stop_token& stop = {}) const;
    // A GET, for one page of a model list.
    std::string fetchModelList(const SummaryRequest& request, const std::stop_token& stop = {}) const;

private:
    std::string exchange(const HttpRequest& request, const std::stop_token& stop) const;

    HttpClient client_;
};

} // namespace orvane
