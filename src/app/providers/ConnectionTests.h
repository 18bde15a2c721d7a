#pragma once

#include "app/providers/ProviderSettingsController.h"

namespace orvane {

// How one purpose tries a draft against its provider.
struct ConnectionTest {
    // Sends the sample and throws unless the answer is good. It runs on the main executor and must heed its stop token.
    std::function<Task<>(ProviderDraft, std::shared_ptr<ProviderSettingsStore>)> run;
    std::string successNotice;
    std::function<std::string(const std::exception&)> failureNotice;
};

// Runs the connection test of the draft being edited, one at a time and never beside other outbound work. It keeps
// the purpose's busy fact, records the result with the settings, and drops a test that they invalidate.
class ConnectionTests : public Observable {
public:
    ConnectionTests(const AppContext& context, ProviderSettingsController& settings);

    // A feature calls this from its constructor. A purpose without a test offers none.
    void add(ProviderPurpose purpose, ConnectionTest test) { tests_.insert_or_assign(purpose, std::move(test)); }
    bool offers(ProviderPurpose purpose) const { return tests_.contains(purpose); }

    // Also changes with the settings and the activity.
    bool canStart() const;
    // The user must have agreed to the request.
    void start();
    // Drops the result. The test stays busy until it has really ended.
    void invalidate();

    bool busy() const { return busy_; }
    const std::optional<std::string>& notice() const { return notice_; }

private:
    Task<> run(ProviderDraft draft, std::shared_ptr<ProviderSettingsStore> store, ScopeExit admitted);

    const AppContext context_;
    ProviderSettingsController& settings_;
    std::map<ProviderPurpose, ConnectionTest> tests_;
    Job<> job_;
    bool busy_ = false;
    std::optional<std::string> notice_;
};

} // namespace orvane
