#pragma once

#include "app/Observable.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// What the window says wherever a change fails because the library cannot be written at all.
inline constexpr std::string_view unwritableLibraryNotice = "资料库所在位置只读，新的录音、导入和修改都无法保存";

// What the user can do about a notice, offered beside it.
struct NoticeAction {
    std::string label;
    std::function<void()> run;
};

// The message under the main window's content. A new one replaces the last; it may have several lines. A lasting one,
// such as what a launch found cut short, is not replaced: it stays above the others until the user closes the notice.
class Notice : public Observable {
public:
    // The last one shown, or the lasting one while there is no other.
    const std::optional<std::string>& text() const { return text_ ? text_ : lasting_; }
    // Goes with the text it was shown with.
    const std::optional<NoticeAction>& action() const { return action_; }
    // What the window shows: the lasting one above the last.
    std::optional<std::string> shown() const {
        if (lasting_ && text_)
            return *lasting_ + "\n" + *text_;
        return text();
    }

    void show(std::string text, std::optional<NoticeAction> action = std::nullopt) {
        action_ = std::move(action);
        text_ = std::move(text);
        notify();
    }
    void showLasting(std::string text) {
        lasting_ = lasting_ ? *lasting_ + "\n" + text : std::move(text);
        notify();
    }
    // Takes back the last one shown; a lasting one stays.
    void clear() {
        if (!text_ && !action_)
            return;
        text_.reset();
        action_.reset();
        notify();
    }
    // Takes back the last one shown where it still says `text`, which is no longer so.
    void withdraw(std::string_view text) {
        if (text_ == text)
            clear();
    }
    // The user closes them all.
    void dismiss() {
        if (!lasting_ && !text_ && !action_)
            return;
        lasting_.reset();
        text_.reset();
        action_.reset();
        notify();
    }

private:
    std::optional<std::string> text_;
    std::optional<NoticeAction> action_;
    std::optional<std::string> lasting_;
};

} // namespace orvane
