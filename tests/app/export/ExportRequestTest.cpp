#include "app/export/ExportRequest.h"

#include "local/export/ExportDelivery.h"
#include "local/library/LocalLibraryError.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

// A name takes the extension of the format chosen in place of another format's; one that has it already, in any case,
// is the name written as the user gave it.
TEST(ExportRequest, NamesTheFileInTheFormatChosen) {
    const ExportRequest request("", {{"原始文件（.wav）", "wav"}, {"M4A（AAC）", "m4a"}, {"FLAC（无损）", "flac"}},
                                "会议", 128);
    const std::tuple<const char*, std::size_t, const char*> cases[] = {
        {"OLD4.WAV", 0, "OLD4.WAV"},  {"Old4.Flac", 2, "Old4.Flac"}, {"自己的.flac", 0, "自己的.wav"},
        {"会议.M4A", 2, "会议.flac"}, {"会议", 1, "会议.m4a"},       {"会议.MP3", 2, "会议.MP3.flac"},
        {".wav", 2, ".wav.flac"},
    };
    for (const auto& [typed, format, written] : cases)
        EXPECT_EQ(request.nameInFormat(typed, format), written) << typed;
}

TEST(ExportFailure, AFullTargetIsNamedForEveryKindOfExport) {
    const Error full(AudioExportError::insufficientSpace);
    const std::string named = "磁盘空间不足，导出未完成，原文件与资料保留";
    EXPECT_EQ(exportFailureLabel(full), named);
    EXPECT_EQ(sourceExportFailureLabel(full), named);
    EXPECT_EQ(speakerExportFailureLabel(full), named);
    EXPECT_EQ(sourceExportFailureLabel(Error(LocalLibraryError::changedAudio)), "来源音频导出失败，原文件未修改");
    EXPECT_EQ(sourceExportFailureLabel(Cancelled()), "导出已取消");
}

TEST(ExportFailure, AFolderThatMayNotBeWrittenIsNamedForEveryKindOfExport) {
    const std::system_error refused(EACCES, std::generic_category(), "open");
    EXPECT_EQ(exportFailureLabel(refused), "导出失败，原文件与资料保留，没有权限写入该文件夹");
    EXPECT_EQ(sourceExportFailureLabel(refused), "来源音频导出失败，原文件未修改，没有权限写入该文件夹");
    EXPECT_EQ(speakerExportFailureLabel(refused), "标注导出未完成，资料保留，没有权限写入该文件夹");
}

} // namespace
} // namespace orvane::test
