#pragma once

#include "app/Observable.h"

#include <optional>
#include <string>

namespace orvane {

// The message under the main window's content. A new one replaces the last; it may have several lines.
class Notice : public Observable {
public:
    const std::optional<std::string>& text() const { return text_; }

    void show(std::string text) { set(text_, std::move(text)); }
    void clear() { set(text_, std::nullopt); }

private:
    std::optional<std::string> text_;
};

} // namespace orvane
