/*
 * Decides which recognizer serves a request and loads it from a verified folder. A request that
 * names a model takes it from the model store; one without a model goes to the system recognizer,
 * which prefers the language pack and falls back to Sphinx for English. Status is worked out from
 * the disk, the catalogue and a count of running downloads.
 */
#include "local/speech/SpeechModels.h"

#include "base/Log.h"
#include "core/live/RealtimeError.h"
#include "core/speech/SystemSpeechEngineError.h"
#include "platform/files/Files.h"
#include "platform/files/Places.h"
#include "platform/speech/OnlineRecognizer.h"
#include "platform/speech/SphinxRecognizer.h"

namespace orvane {

namespace {

// "zh_CN" and "zh-TW" both give "zh". Without a separator the whole string is returned.
std::string_view languageOf(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_-"));
}

bool isSupported(std::string_view locale) {
    return isOneOf(languageOf(locale), "en", "zh");
}

bool sphinxServes(std::string_view locale) {
    return languageOf(locale) == "en" && isSphinxModelInstalled();
}

} // namespace

SystemSpeechModelStatus SystemSpeechModels::status(std::string_view locale) const {
    using enum SystemSpeechModelStatus;
    if (!isSupported(locale))
        return unsupported;
    // Comes before the digest and download tests, so English served by Sphinx counts as installed
    // even while the pack is being fetched.
    if (hasPack() || sphinxServes(locale))
        return installed;
    if (!pack_.hasDigests())
        return unavailable;
    return downloads_ > 0 ? downloading : notInstalled;
}

void SystemSpeechModels::download(std::string_view locale, const ModelStore::Progress& progress,
                                  const std::stop_token& stop) const {
    require(isSupported(locale), SystemSpeechEngineError::unsupportedLocale);
    // Counted before the lock, so a caller that waits already shows as downloading. The counter is
    // released after the lock, and also when the install throws; with two callers it goes from 2
    // to 1 and the status holds until the second is done.
    ++downloads_;
    const ScopeExit counted([this] { --downloads_; });
    const std::scoped_lock lock(downloadMutex_);
    // Tested under the lock, so a caller that waited finds the pack of the first and does not
    // install it again.
    if (hasPack())
        progress(100);
    else
        store_.install(pack_, std::nullopt, progress, stop);
}

std::unique_ptr<StreamingRecognizer> SystemSpeechModels::load(std::string_view locale, Hearing hearing,
                                                              const std::stop_token& stop) const {
    require(isSupported(locale), SystemSpeechEngineError::unsupportedLocale);
    // A pack that is present but fails its check throws; there is no fallback to Sphinx then.
    if (hasPack())
        return loadOnlineRecognizer(store_.verified(pack_, stop));
    require(sphinxServes(locale), SystemSpeechEngineError::modelNotInstalled);
    return loadSphinxRecognizer(hearing);
}

bool SpeechModels::isInstalled(const LocalPostModel& choice) const {
    return choice.model ? store.holds(catalogue[*choice.model])
                        : system.status(choice.locale) == SystemSpeechModelStatus::installed;
}

std::unique_ptr<StreamingRecognizer> SpeechModels::loadStreaming(const LocalPostModel& choice, Hearing hearing,
                                                                 const std::stop_token& stop) const {
    try {
        if (!choice.model)
            return system.load(choice.locale, hearing, stop);
        require(supportsStreaming(*choice.model), RealtimeError::invalidInput);
        const Path folder = store.verified(catalogue[*choice.model], stop);
        faults.reach(SpeechModelFault::beforeRecognizer);
        return loadOnlineRecognizer(folder);
    } catch (const Error<SpeechRuntimeError>& error) {
        logError("speech", "{}", error.what());
        require(choice.model.has_value(), SystemSpeechEngineError::unavailable);
        throw Error(RealtimeError::unavailable);
    }
}

SpeechCatalogue readSpeechCatalogue(const std::optional<Path>& file) {
    SpeechCatalogue catalogue;
    bestEffort("speech", [&] {
        catalogue =
            SpeechCatalogue::parse(readFile(file.value_or(places::bundle() / "share/orvane/speech-models.json")));
    });
    return catalogue;
}

} // namespace orvane
