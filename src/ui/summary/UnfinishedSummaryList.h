#pragma once

#include <QWidget>

namespace orvane {

class LibraryBrowser;
class SummaryRequests;

// The sidebar's rows for the newest unfinished summaries, each to go to or to cancel. Hidden while there are none.
class UnfinishedSummaryList : public QWidget {
public:
    UnfinishedSummaryList(const LibraryBrowser& browser, SummaryRequests& requests);
};

} // namespace orvane
