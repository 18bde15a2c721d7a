/*
 * Builds a settings section whose rows are created once and then shown or hidden as the account
 * changes. Signed in, the account's actions show; signed out, the sign-in form does; with the
 * session unknown, the form is hidden and refreshing is still offered. Input goes to the account
 * object, and callbacks on the account and the activity read the outcome back into the widgets.
 */
#include "ui/hosted/ManagedAccountSection.h"

#include "app/Activity.h"
#include "app/hosted/HostedAccount.h"
#include "core/hosted/ManagedEndpoint.h"
#include "core/library/TimeFormatting.h"
#include "ui/kit/Kit.h"
#include "ui/shell/Workbench.h"

namespace orvane {

ManagedAccountSection::ManagedAccountSection(HostedAccount& account, const Activity& activity)
    : FormSection(account.origin() == ManagedEndpoint::official ? "Orvane 官方账号" : "自定义托管账号"),
      account_(account),
      sources_{&account, &activity} {
    account.restore();
    addAccountRows();
    addSignInRows();
    addStatusRow();
    layout()->addWidget(box(row(0, {caption(account.origin())->selectable()}, padding(12, 0))));
    // Disabling the section itself disables its rows with it while the account is busy.
    observe(this, sources_, [this] { setEnabledKeepingFocus(this, !account_.busy()); });
}

void ManagedAccountSection::addAccountRows() {
    // A row without a value is hidden together with its title. `text` runs twice per refresh, so
    // keep it cheap and free of side effects.
    const auto addText = [this](const char* title, std::function<std::optional<std::string>()> text) {
        auto* value = new Label({}, type::body, tone::secondaryInk);
        observe(addRow(title, {value}), sources_, [value, text = std::move(text)] {
            value->setText(text());
            setShown(value->parentWidget(), text().has_value());
        });
    };
    // Takes a plain function pointer, so the readers passed in can't capture anything. Without an
    // account, and_then() yields none and the row is hidden.
    const auto addDetail = [&](const char* title, std::optional<std::string> (*text)(const ManagedAccount&)) {
        addText(title, [this, text] { return account_.account().and_then(text); });
    };
    addText("邮箱", [this] { return account_.signedIn(); });
    // The trial plan gets a translated name; another plan's name shows as it comes.
    addDetail("套餐",
              [](const auto& account) { return std::optional(account.plan == "trial" ? "试用" : account.plan); });
    addDetail("剩余可用时长", [](const auto& account) {
        return std::optional(TimeFormatting::duration(double(account.remainingSeconds)));
    });
    addDetail("任务预占", [](const auto& account) {
        const auto seconds = double(account.reservedSeconds);
        // Less than one second gets no row: 0 hides it, 90 shows it.
        return seconds >= 1 ? std::optional(TimeFormatting::duration(seconds)) : std::nullopt;
    });

    auto* logout = new Button("退出登录", [this] { account_.logout(); });
    auto* refresh = new IconButton("arrow.clockwise", "刷新额度", [this] { account_.refresh(); });
    auto* actions = add(row(8, {refresh, stretch, logout}));
    observe(this, sources_, [=, this] {
        logout->setEnabled(account_.canLogout());
        setShown(logout, account_.signedIn().has_value());
        setShown(actions, account_.signedIn() || account_.sessionUnknown());
    });
}

void ManagedAccountSection::addSignInRows() {
    auto* email = new TextField("邮箱", [this](std::string typed) { account_.setEmail(typed); });
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    auto* otp = new TextField("六位验证码", [this](std::string typed) { account_.setOTP(std::move(typed)); });
    otp->setEchoMode(QLineEdit::Password);
    auto* send = new Button("发送验证码", [this] { account_.send(); });
    auto* login = new Button("登录 Orvane", Button::Role::prominent, [this] { account_.login(); });
    auto* form = add(column(10, {email, row(8, {grow(otp), send}), row(0, {stretch, login})}));
    observe(this, sources_, [=, this] {
        const int wait = account_.resendWait();
        // Written back so that a code changed or cleared in the account shows here too. The
        // address is only sent, not read back.
        otp->setValue(account_.otp());
        // A wait of 30 shows the countdown, 0 the plain label. Whether the button can be used is
        // up to canSend() alone.
        send->setText(wait < 1 ? "发送验证码" : fmt::format("{} 秒后重发", wait));
        send->setEnabled(account_.canSend());
        login->setEnabled(account_.canLogin());
        setShown(form, !account_.signedIn() && !account_.sessionUnknown());
    });
}

void ManagedAccountSection::addStatusRow() {
    auto* spinner = new Spinner;
    auto* notice = new Label({}, type::body, tone::secondaryInk);
    auto* status = add(row(8, {spinner, grow(notice)}));
    observe(this, sources_, [=, this] {
        notice->setText(account_.notice());
        setShown(spinner, account_.busy());
        // A notice keeps the row visible after the work has ended, then without the spinner.
        setShown(status, account_.busy() || account_.notice());
    });
}

void installHostedSettings(Workbench& workbench, HostedAccount& account) {
    const Activity& activity = workbench.context.activity;
    // Without an origin the settings are left untouched. The stored factory makes a new section
    // per call and holds the account and the activity by reference, so both must outlive it.
    if (const auto origin = account.origin())
        workbench.settings.hostedService = {*origin, [&] { return new ManagedAccountSection(account, activity); }};
}

} // namespace orvane
