#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "base/Task.h"
#include "core/hosted/ManagedAccount.h"

namespace orvane {

class ManagedClient;
class TranscriptionController;

// The user's account at the hosted service, as the settings show it. One action runs at a time, and another that is
// asked for meanwhile is ignored. A failure becomes notice().
class HostedAccount : public Observable {
public:
    // Makes the application's one client, and gives it to `transcription`.
    HostedAccount(const AppContext& context, TranscriptionController& transcription);

    // Absent when there is no service; nothing else may then be called.
    std::optional<std::string> origin() const;

    // Forgets what was typed, and reads the stored sign-in.
    void restore();

    void setEmail(std::string_view typed);
    void setOTP(std::string typed) { set(otp_, std::move(typed)); }
    const std::string& otp() const { return otp_; }

    // Whole seconds until another code may be asked for.
    int resendWait() const { return resendWait_; }
    bool canSend() const { return email_.contains('@') && resendWait_ < 1; }
    void send();
    bool canLogin() const;
    void login();
    void refresh();
    bool canLogout() const;
    void logout();

    bool busy() const { return busy_; }
    // The address that is signed in.
    const std::optional<std::string>& signedIn() const { return signedIn_; }
    // The keyring could not be read, so that whether a sign-in is stored is not known; refresh() reads it again.
    bool sessionUnknown() const { return sessionUnknown_; }
    const std::optional<ManagedAccount>& account() const { return account_; }
    const std::optional<std::string>& notice() const { return notice_; }

private:
    void perform(Task<> action);
    Task<> run(Task<> action);
    Task<> readStoredSession();
    Task<> sendCode(std::string email);
    Task<> countDown();
    Task<> signIn(std::string email, std::string code);
    Task<> readAccount();
    Task<> signOut();
    void showSignedOut();

    const AppContext context_;
    std::shared_ptr<ManagedClient> client_;
    std::string email_; // Trimmed, and in lower case.
    std::string otp_;
    std::optional<std::string> signedIn_;
    std::optional<ManagedAccount> account_;
    std::optional<std::string> notice_;
    bool busy_ = false;
    bool sessionUnknown_ = false;
    int resendWait_ = 0;
};

} // namespace orvane
