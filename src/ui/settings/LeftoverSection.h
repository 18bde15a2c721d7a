#pragma once

#include "app/Activity.h"
#include "base/Uuid.h"
#include "ui/kit/Form.h"

#include <functional>

namespace orvane {

// Lists what interrupted work left in the library, each with its size and a delete button, and deletes it after a
// confirmation. Hidden while there is nothing and no failure to tell of.
class LeftoverSection : public FormSection {
public:
    struct Entry {
        Uuid id;
        std::int64_t bytes = 0;
        std::string title;
        std::string detail;
    };
    // What the texts of one kind of leftover say of it.
    struct Texts {
        std::string noun;
        std::string removeOne;
        std::string discardFailed;
        std::string unaffected;
    };
    using Discard = std::function<void(const std::vector<Uuid>&)>;

    LeftoverSection(const UiText& title, const UiText& footer, Texts texts, Discard discard, const Activity& activity);

protected:
    // `discardCause` follows the failure's own words, where one is known.
    void show(std::vector<Entry> entries, bool discardFailed, const std::optional<std::string>& discardCause);

private:
    void addEntry(const Entry& entry);
    void confirm(const std::vector<Entry>& entries);

    const Texts texts_;
    const Discard discard_;
    std::vector<Entry> entries_;
};

} // namespace orvane
