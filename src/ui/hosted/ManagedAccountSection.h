#pragma once

#include "ui/kit/Form.h"
#include "ui/kit/Widgets.h"

namespace orvane {

class Activity;
class HostedAccount;
struct Workbench;

// Signing in to the hosted service, and the account's plan and remaining time.
class ManagedAccountSection : public FormSection {
public:
    ManagedAccountSection(HostedAccount& account, const Activity& activity);

private:
    void addAccountRows();
    void addSignInRows();
    void addStatusRow();

    HostedAccount& account_;
    const Sources sources_;
};

// Offers the hosted service in the model editor, when there is one.
void installHostedSettings(Workbench& workbench, HostedAccount& account);

} // namespace orvane
