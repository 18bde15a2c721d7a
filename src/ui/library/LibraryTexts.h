#pragma once

#include "app/LibraryBrowser.h"
#include "app/library/RecordingActions.h"

// The wording of the library's screens.
namespace orvane {

namespace RecordingDate {

// 3月5日 09:30, with the year unless it is that of `now`.
std::string shortText(Date date, Date now = Date::now());
std::string longText(Date date);
// 2026年12月29日 上午7:50, as the menu of a recording tells when it was made.
std::string menuText(Date date);

} // namespace RecordingDate

// The second line of a row.
std::string rowDateText(const LibraryItem& item);
std::string rowDurationText(const LibraryItem& item);

// The transcript around the first hit of `query`, as the search found it; nothing when the title has the hit.
std::optional<std::string> searchSnippet(const Recording& recording, std::string_view query,
                                         const std::optional<std::string>& excerpt);

// The line under a recording's title.
std::string metadataText(const LibraryItem& item, const std::vector<std::string>& participants);
std::string audioSourceText(const LibraryItem& item);
// What is wrong with the recording's audio.
std::optional<std::string> audioWarning(const LibraryItem& item);

std::string_view sortLabel(RecordingSort sort, bool showDeleted);

struct Placeholder {
    std::string_view symbol;
    std::string_view title;
};
// For the sidebar while no recording is visible; `openFailure` says why the library did not open, if it did not.
Placeholder emptyListPlaceholder(const LibraryBrowser& browser, std::string_view openFailure);
// For the detail pane while nothing is selected; nothing for an empty library, which is welcomed instead.
std::optional<Placeholder> detailPlaceholder(const LibraryBrowser& browser);

struct Confirmation {
    std::string question;
    std::string message;
    std::string confirmLabel;
};
Confirmation confirmationFor(const RecordingRequest& request);

} // namespace orvane
