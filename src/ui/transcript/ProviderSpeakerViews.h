#pragma once

#include "core/post/ProviderSpeakerNames.h"
#include "ui/kit/Sheet.h"

namespace orvane {

class ProviderSpeakerNamesController;
struct AppContext;

// The chunk's labels that can be named.
std::vector<ProviderSpeakerKey> labelsOf(const PostChunkText& chunk, const ProviderSpeakerNamesSnapshot& names);

// A chip for each of them, for a chunk that has no rows to click a speaker in.
class ProviderSpeakerLabelsView : public QWidget {
public:
    ProviderSpeakerLabelsView(const AppContext& context, const ProviderSpeakerNamesSnapshot& names,
                              const PostChunkText& chunk, ProviderSpeakerNamesController& controller);
};

// Edits the controller's draft, which must be there.
class ProviderSpeakerNameSheet : public Sheet {
public:
    ProviderSpeakerNameSheet(QWidget* parent, ProviderSpeakerNamesController& controller);
};

} // namespace orvane
