#include "app/export/ExportRequest.h"

#include "app/FailureCause.h"
#include "base/FileName.h"
#include "base/Text.h"
#include "base/Worker.h"
#include "core/speakers/SpeakerError.h"
#include "core/summary/SummaryError.h"
#include "local/export/ExportDelivery.h"
#include "local/library/LocalLibrary.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace orvane {
namespace {

// Besides the separators of paths, a double quote: the file dialog reads a name in quotes as a list of names.
bool unfitForName(char c) {
    return c == '/' || c == ':' || c == '"';
}

std::string withExtension(std::string_view stem, std::string_view extension) {
    return extension.empty() ? std::string(stem) : fmt::format("{}.{}", stem, extension);
}

// A write that found no room, where the target is or in the library beside it.
bool isFullTarget(const std::exception& error) {
    return isError(error, AudioExportError::insufficientSpace) || isOutOfSpace(error);
}

// A folder whose permissions refuse what is made in it, or that is unchangeable. The library's own files, which the
// export reads, report a refusal as an error of the library's.
std::optional<std::string> permissionCauseTextOf(const std::exception& error) {
    if (isOneOf(errnoOf(error), EACCES, EPERM) && !errorCode<LocalLibraryError>(error))
        return "没有权限写入该文件夹";
    return std::nullopt;
}

// A folder that was removed before the export wrote there, or while it did. A file that the library misses is named
// as the library's own error.
std::optional<std::string> missingFolderCauseTextOf(const std::exception& error) {
    const auto libraryError = errorCode<LocalLibraryError>(error);
    if (errnoOf(error) == ENOENT && (!libraryError || libraryError == LocalLibraryError::unsafePath))
        return "保存位置已不存在";
    return std::nullopt;
}

// `failure`, followed by why the target could not be written, a full disk, a read-only folder or one that the user
// may not write, or why what it holds could not be read from the library: another program holds it.
std::string withTargetCause(std::string failure, const std::exception& error) {
    const auto cause = placeCauseTextOf(error, "保存位置")
                           .or_else([&] { return permissionCauseTextOf(error); })
                           .or_else([&] { return missingFolderCauseTextOf(error); })
                           .or_else([&] { return heldLibraryCauseTextOf(error); });
    return withCause(std::move(failure), cause);
}

// An export that the user cancelled while the folder chosen did not answer.
constexpr auto heldTargetLabel = "导出已取消，所在位置没有响应";

} // namespace

ExportRequest::ExportRequest(std::string dialogMessage, std::vector<Format> offered, std::string_view title,
                             std::size_t characters, std::string_view suffix)
    : message(std::move(dialogMessage)), formats(std::move(offered)) {
    std::size_t longestExtension = 0;
    for (const auto& format : formats)
        longestExtension = std::max(longestExtension, format.extension.size());
    const std::size_t room = NAME_MAX - suffix.size() - longestExtension - 1;
    std::string stem(text::prefixWithinBytes(text::prefix(title, characters), room));
    std::ranges::replace_if(stem, unfitForName, '_');
    suggestedName = withExtension(stem.append(suffix), formats.front().extension);
}

std::string ExportRequest::nameInFormat(std::string_view name, std::size_t format) const {
    std::vector<std::string_view> extensions;
    for (const auto& offered : formats)
        extensions.push_back(offered.extension);
    return nameInForm(name, formats.at(format).extension, extensions);
}

std::string exportFailureLabel(const std::exception& error) {
    if (isLeftWaiting(error))
        return heldTargetLabel;
    if (isCancelled(error))
        return "导出已取消，原文件保留";
    if (isFullTarget(error))
        return "磁盘空间不足，导出未完成，原文件与资料保留";
    const auto exportError = errorCode<AudioExportError>(error);
    if (exportError == AudioExportError::outputTooLarge)
        return "录音太长，无法导出为 WAV，请改用 M4A 或 FLAC";
    if (exportError == AudioExportError::targetChanged)
        return "保存位置的文件在导出期间被改动，未覆盖；请重新导出";
    if (exportError == AudioExportError::replacedOnCancel)
        return "取消未能生效：导出已替换原文件，所在位置无法保留原文件";
    if (errorCode<SummaryError>(error) == SummaryError::invalidSource)
        return "转写来源不完整或已变化，导出未完成";
    const auto libraryError = errorCode<LocalLibraryError>(error);
    if (libraryError == LocalLibraryError::missingAudio)
        return "录音文件缺失，导出未完成";
    if (libraryError == LocalLibraryError::changedAudio)
        return "录音文件已变化，导出未完成，资料保留";
    return withTargetCause("导出失败，原文件与资料保留", error);
}

std::string sourceExportFailureLabel(const std::exception& error) {
    if (isLeftWaiting(error))
        return heldTargetLabel;
    if (isCancelled(error))
        return "导出已取消";
    if (isFullTarget(error) || isError(error, AudioExportError::targetChanged) ||
        isError(error, AudioExportError::replacedOnCancel))
        return exportFailureLabel(error);
    return withTargetCause("来源音频导出失败，原文件未修改", error);
}

std::string speakerExportFailureLabel(const std::exception& error) {
    if (isLeftWaiting(error))
        return heldTargetLabel;
    if (isCancelled(error))
        return "已取消导出，未写入文件";
    if (isFullTarget(error) || isError(error, AudioExportError::targetChanged) ||
        isError(error, AudioExportError::replacedOnCancel))
        return exportFailureLabel(error);
    if (isError(error, SpeakerError::conflict))
        return "说话人标注刚被修改，请确认后重新导出";
    return withTargetCause("标注导出未完成，资料保留", error);
}

} // namespace orvane
