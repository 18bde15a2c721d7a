#pragma once

#include <QWidget>

namespace orvane {

class PostRequests;
class RecordingDetail;
struct Workbench;

// What a recording without a transcript offers: the button that starts one, or leads to the settings first, or that
// the audio is being checked. It follows its state by itself, and is empty while there is nothing to offer.
class PostStartView : public QWidget {
public:
    PostStartView(const Workbench& workbench, const RecordingDetail& detail, PostRequests& requests);
};

} // namespace orvane
