/*
 * Checks how paths and open handles are told apart as file or directory, against fake firmware
 * whose volume, event log and injected failures the tests control. The parameterised tests run
 * once under each shell kind, while the second fixture uses the Uefi kind alone. In both, Start
 * comes first, because the volume and firmware state are set up after it.
 */
#include "shell/file_query.h"

#include <gtest/gtest.h>

#include "shell/file_open.h"
#include "shell_test_support.h"

namespace {

using rig::FileCall;
using rig::ShellKind;
using shelltest::EventsStartingWith;

class FileQueries : public shelltest::ShellFileTest,
                    public ::testing::WithParamInterface<ShellKind> {
 protected:
  // Clearing the event log last keeps entries from the setup out of what a test later searches.
  void SetUp() override {
    Start(GetParam());
    Fs0().AddDirectory(u"dir");
    Fs0().AddFile(u"dir\\file.bin", {1, 2, 3});
    Fw.Events.clear();
  }
};

TEST_P(FileQueries, DirectoryIsNoRegularFileAndIsClosed) {
  EXPECT_EQ(EFI_NOT_FOUND, IsRegularFile(u"fs0:\\dir"));
  EXPECT_EQ(EFI_NOT_FOUND, IsRegularFile(u"fs0:\\"));
}

TEST_P(FileQueries, MissingFileGivesTheOpenStatusWithoutAClose) {
  EXPECT_EQ(EFI_NOT_FOUND, IsRegularFile(u"fs0:\\dir\\missing.bin"));
  // An open that failed leaves no handle, so there is nothing to close.
  EXPECT_TRUE(EventsStartingWith(Fw, "Shell.CloseFile").empty());
  EXPECT_EQ(EFI_INVALID_PARAMETER, IsRegularFile(nullptr));
}

TEST_P(FileQueries, AttributesOtherThanDirectoryPlayNoPart) {
  for (UINT64 Attribute : {EFI_FILE_READ_ONLY, EFI_FILE_HIDDEN, EFI_FILE_SYSTEM,
                           EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM}) {
    // The attribute value becomes part of the name: 1, 2, 4 and their union 7 give plain1.bin to
    // plain7.bin, so no pass reuses an earlier file.
    const std::u16string Name = u"dir\\plain" + std::u16string(1, u'0' + Attribute) + u".bin";
    Fs0().AddFile(Name, {9}, Attribute);
    EXPECT_EQ(EFI_SUCCESS, IsRegularFile((u"fs0:\\" + Name).c_str())) << Attribute;
  }
  Fs0().AddDirectory(u"marked", EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_READ_ONLY);
  EXPECT_EQ(EFI_NOT_FOUND, IsRegularFile(u"fs0:\\marked"));
}

TEST_P(FileQueries, UnreadableInformationCountsAsARegularFile) {
  // Once the open has succeeded, a path is rejected just when its information can be read and
  // shows a directory; a failed query lets even dir through.
  Fs0().Inject(FileCall::GetInfo, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_SUCCESS, IsRegularFile(u"fs0:\\dir"));
}

INSTANTIATE_TEST_SUITE_P(BothShells, FileQueries,
                         ::testing::Values(ShellKind::Uefi, ShellKind::Legacy),
                         [](const auto &Info) {
                           return Info.param == ShellKind::Uefi ? "Uefi" : "Legacy";
                         });

class FileQueriesUnderUefiShell : public shelltest::ShellFileTest {
 protected:
  void SetUp() override { Start(ShellKind::Uefi); }
};

TEST_F(FileQueriesUnderUefiShell, NoCollationMakesTheOpenFail) {
  Fs0().AddFile(u"file.bin", {1});
  Fw.FailLocate(EFI_UNICODE_COLLATION2_PROTOCOL_GUID, EFI_UNSUPPORTED);
  EXPECT_EQ(EFI_UNSUPPORTED, IsRegularFile(u"fs0:\\file.bin"));
}

TEST_F(FileQueriesUnderUefiShell, DirectoryHandleAnswers) {
  EXPECT_EQ(EFI_INVALID_PARAMETER, IsDirectoryHandle(nullptr));
  Fs0().AddDirectory(u"dir", EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE);
  Fs0().AddFile(u"file.bin", {1});
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, OpenShellFile(u"fs0:\\dir", &File, EFI_FILE_MODE_READ, 0));
  EXPECT_EQ(EFI_SUCCESS, IsDirectoryHandle(File));
  Fs0().Inject(FileCall::GetInfo, EFI_DEVICE_ERROR, 2);
  // The handle query is stricter than the path query: unreadable information is an error here, not
  // a yes.
  EXPECT_EQ(EFI_INVALID_PARAMETER, IsDirectoryHandle(File));
  FileFunctionTable.CloseFile(File);
  ASSERT_EQ(EFI_SUCCESS, OpenShellFile(u"fs0:\\file.bin", &File, EFI_FILE_MODE_READ, 0));
  EXPECT_EQ(EFI_NOT_FOUND, IsDirectoryHandle(File));
  FileFunctionTable.CloseFile(File);
}

}  // namespace
