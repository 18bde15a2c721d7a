#pragma once

namespace orvane {

class RecordingActions;
class RecordingDetail;
struct AppContext;

// The library's share of a recording's screen: title, star, metadata, the ways out of recently deleted, the warning.
void addRecordingHeader(RecordingDetail& detail, const AppContext& context, RecordingActions& actions);

} // namespace orvane
