/*
 * Narrows a model list by the typed query or, when that is blank, by words in the model ids that
 * hint at the purpose.
 */
#include "core/providers/ModelFilter.h"

#include "base/Ascii.h"
#include "base/Text.h"

namespace orvane {
namespace {

constexpr std::string_view notLanguageWords[] = {"embedding", "rerank",     "whisper", "transcribe", "tts-",
                                                 "dall-e",    "moderation", "image-",  "realtime"};
constexpr std::string_view speechWords[] = {"whisper", "transcri", "asr", "sensevoice", "speech-to-text"};

// The id must be in lower case, like the word lists. "whisper-1" is dropped for a summary and kept
// for the two speech purposes.
bool serves(std::string_view id, ProviderPurpose purpose) {
    const auto isInId = [id](std::string_view word) { return id.contains(word); };
    return purpose == ProviderPurpose::summary ? std::ranges::none_of(notLanguageWords, isInId)
                                               : std::ranges::any_of(speechWords, isInId);
}

} // namespace

std::vector<ModelItemPreset> filterModels(const std::vector<ModelItemPreset>& models, std::string_view query,
                                          std::optional<ProviderPurpose> purpose) {
    const std::string wanted = text::caseFolded(text::trim(query));
    std::vector<ModelItemPreset> kept;
    std::ranges::copy_if(models, std::back_inserter(kept), [&](const ModelItemPreset& model) {
        const std::string id = ascii::lowercased(model.modelID);
        // A query overrides the purpose, so typing "whisper" finds such a model even for a
        // summary.
        if (wanted.empty())
            return !purpose || serves(id, *purpose);
        return id.contains(wanted) || text::caseFolded(model.displayName).contains(wanted);
    });
    return kept;
}

} // namespace orvane
