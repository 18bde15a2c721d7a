#include "app/export/ExportRequest.h"

#include "local/export/ExportDelivery.h"
#include "local/library/LocalLibraryError.h"
#include "support/base/Testing.h"

namespace orvane::test {
namespace {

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
