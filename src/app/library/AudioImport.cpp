#include "app/library/AudioImport.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/ProgressGate.h"
#include "app/QuitGate.h"
#include "local/library/LocalLibrary.h"
#include "local/library/MemoStaging.h"

#include <algorithm>

namespace orvane {

AudioImport::AudioImport(const AppContext& context) : context_(context) {
    context_.quitGate.setStop(QuitWork::import, [this] { cancel(); });
}

void AudioImport::importAudio(std::vector<Path> files, std::shared_ptr<MemoStaging> staging, int rejected) {
    if (!canImport(context_.activity.facts()) || files.empty())
        return;
    fraction_ = 0;
    context_.notice.clear();
    job_ = spawnLogged(context_.executor, run(std::move(files), std::move(staging), rejected,
                                              context_.activity.hold(&ActivityFacts::isImporting)));
    notify();
}

bool AudioImport::importDropped(std::span<const Path> files) {
    std::vector<Path> audio;
    std::ranges::copy_if(files, std::back_inserter(audio), MemoStaging::isAudio);
    if (audio.empty())
        return false;
    const auto rejected = static_cast<int>(files.size() - audio.size());
    importAudio(std::move(audio), nullptr, rejected);
    return true;
}

bool AudioImport::isImporting() const {
    return context_.activity.facts().isImporting;
}

bool AudioImport::importingMemos() const {
    return context_.activity.facts().importingMemos;
}

void AudioImport::setImportingMemos(bool open) {
    context_.activity.setFlag(&ActivityFacts::importingMemos, open);
    notify();
}

Task<> AudioImport::run(std::vector<Path> files, [[maybe_unused]] std::shared_ptr<MemoStaging> staging, int failed,
                        ScopeExit importing) {
    const auto stop = co_await currentStopToken();
    std::vector<Uuid> imported;
    for (std::size_t index = 0; index < files.size() && !stop.stop_requested(); ++index) {
        if (const auto id = co_await attempt(importFile(files[index], index, files.size())))
            imported.push_back(*id);
        else
            ++failed;
    }

    if (!imported.empty())
        co_await context_.browser.reveal(imported.front());
    if (stop.stop_requested())
        context_.notice.show(fmt::format("已停止导入，已导入 {} 条录音。", imported.size()));
    else if (failed > 0)
        context_.notice.show(fmt::format("已导入 {} 条，{} 个文件导入失败。原文件未修改。", imported.size(), failed));
    importing.reset();
    notify();
}

Task<Uuid> AudioImport::importFile(Path file, std::size_t index, std::size_t count) {
    ProgressGate progress(context_.executor, [=, this](double ofFile) {
        set(fraction_, std::max(fraction_, (static_cast<double>(index) + ofFile) / static_cast<double>(count)));
    });
    co_return co_await runOnOwnThread([&, library = context_.session.library()](std::stop_token stop) {
        return library->importAudio(file, std::nullopt, stop, [&](double done) { progress.report(done); }).id;
    });
}

} // namespace orvane
