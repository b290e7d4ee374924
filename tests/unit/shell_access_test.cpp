/*
 * Runs the shell discovery code and the handle-based file operations against host-side doubles for
 * firmware, shells and a file system. The discovery tests install shells on chosen handles, call
 * ShellAccessInit or FindLegacyShellEnvironment, and then read the results from two shared
 * objects, ShellAccessState and FileFunctionTable. A UEFI shell fills the table with its own
 * members, while a legacy shell fills it with the direct operations, which the second group of
 * tests calls by name on an open file. ShellAccessShutdown is expected to release even what a
 * failed init left open.
 */
#include "shell/shell_access.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rig/host/file_system_double.h"
#include "rig/host/legacy_shell_double.h"
#include "rig/host/uefi_shell_double.h"
#include "shell/direct_file_operations.h"
#include "shell/file_query.h"
#include "shell_test_support.h"

namespace {

using rig::FileCall;
using rig::FileSystemDouble;
using rig::LegacyShellDouble;
using rig::UefiShellDouble;

// Must differ from LegacyEnvironmentSignature, because the tests expect an environment carrying
// this value to be passed over.
constexpr EFI_GUID OTHER_SIGNATURE = {
    0xD2C18636, 0x40E5, 0x4EB5, {0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x88}};

// Views the table as a plain array of pointers, which holds only while it consists of function
// pointers the size of VOID *.
bool TableIsEmpty() {
  const VOID *const *Slots = reinterpret_cast<const VOID *const *>(&FileFunctionTable);
  // Ten matches the ten members compared one by one in the two helpers below; a member added to
  // the table needs a change in all three places.
  for (size_t Slot = 0; Slot < 10; ++Slot)
    if (Slots[Slot] != nullptr) return false;
  return true;
}

// The table expected when a legacy shell was chosen: each slot points at the function that works
// directly on the file handle.
void ExpectDirectOperationsInTable() {
  EXPECT_EQ(FileFunctionTable.GetFileInfo, &GetFileInfoOfHandle);
  EXPECT_EQ(FileFunctionTable.SetFileInfo, &SetFileInfoOfHandle);
  EXPECT_EQ(FileFunctionTable.ReadFile, &ReadFileOfHandle);
  EXPECT_EQ(FileFunctionTable.WriteFile, &WriteFileOfHandle);
  EXPECT_EQ(FileFunctionTable.CloseFile, &CloseFileOfHandle);
  EXPECT_EQ(FileFunctionTable.DeleteFile, &DeleteFileOfHandle);
  EXPECT_EQ(FileFunctionTable.GetFilePosition, &GetFilePositionOfHandle);
  EXPECT_EQ(FileFunctionTable.SetFilePosition, &SetFilePositionOfHandle);
  EXPECT_EQ(FileFunctionTable.FlushFile, &FlushFileOfHandle);
  EXPECT_EQ(FileFunctionTable.GetFileSize, &GetFileSizeOfHandle);
}

// Compares the slots with the function addresses held in the protocol, so the table must carry
// copies of the members and not wrappers around them.
void ExpectShellMembersInTable(const EFI_SHELL_PROTOCOL &Shell) {
  EXPECT_EQ(FileFunctionTable.GetFileInfo, Shell.GetFileInfo);
  EXPECT_EQ(FileFunctionTable.SetFileInfo, Shell.SetFileInfo);
  EXPECT_EQ(FileFunctionTable.ReadFile, Shell.ReadFile);
  EXPECT_EQ(FileFunctionTable.WriteFile, Shell.WriteFile);
  EXPECT_EQ(FileFunctionTable.CloseFile, Shell.CloseFile);
  EXPECT_EQ(FileFunctionTable.DeleteFile, Shell.DeleteFile);
  EXPECT_EQ(FileFunctionTable.GetFilePosition, Shell.GetFilePosition);
  EXPECT_EQ(FileFunctionTable.SetFilePosition, Shell.SetFilePosition);
  EXPECT_EQ(FileFunctionTable.FlushFile, Shell.FlushFile);
  EXPECT_EQ(FileFunctionTable.GetFileSize, Shell.GetFileSize);
}

// The firmware double lives as long as the fixture, while shells declared in a test body are gone
// before TearDown runs. The allocation check there covers the handle search too, whose buffer has
// to be freed on each path a test takes.
class ShellDiscovery : public ::testing::Test {
 protected:
  rig::HostFirmware Fw;
  // Initialized from Fw, so it has to stay declared after it.
  EFI_HANDLE Image = Fw.ImageHandle();
  void TearDown() override { EXPECT_EQ(0u, Fw.LiveAllocationCount()); }
};

TEST_F(ShellDiscovery, BothShellsPresentUsesTheUefiShellAlone) {
  UefiShellDouble Uefi;
  LegacyShellDouble Legacy;
  Uefi.InstallOn(Fw, Image);
  Legacy.InstallOn(Fw, Image);

  EXPECT_EQ(EFI_SUCCESS, ShellAccessInit(Image));
  EXPECT_EQ(ShellAccessState.Shell, Uefi.Protocol());
  EXPECT_EQ(ShellAccessState.ShellParameters, Uefi.Parameters());
  EXPECT_EQ(nullptr, ShellAccessState.LegacyEnvironment);
  EXPECT_EQ(nullptr, ShellAccessState.LegacyInterface);
  // With the UEFI shell found, neither legacy protocol may be held open on the image, and no
  // handle search may have been made, although a complete legacy shell is installed there.
  EXPECT_EQ(0u, Fw.OpenCount(Image, LegacyShellEnvironmentGuid));
  EXPECT_EQ(0u, Fw.OpenCount(Image, LegacyShellInterfaceGuid));
  EXPECT_EQ(0u, Fw.LocateHandleCalls);
  ExpectShellMembersInTable(*Uefi.Protocol());

  EXPECT_EQ(EFI_SUCCESS, ShellAccessShutdown(Image));
  EXPECT_EQ(nullptr, ShellAccessState.Shell);
  EXPECT_EQ(nullptr, ShellAccessState.ShellParameters);
  EXPECT_EQ(0u, Fw.OpenCount());
  // The table outlives shutdown.
  ExpectShellMembersInTable(*Uefi.Protocol());
}

TEST_F(ShellDiscovery, UefiShellElsewhereIsFoundByLocateProtocolAndItsCloseFails) {
  UefiShellDouble Uefi;
  // Only the shell protocol moves to another handle; the parameters stay on the image, where they
  // can be opened directly.
  Uefi.InstallShellOn(Fw, Fw.NewHandle());
  Uefi.InstallParametersOn(Fw, Image);

  EXPECT_EQ(EFI_SUCCESS, ShellAccessInit(Image));
  EXPECT_EQ(ShellAccessState.Shell, Uefi.Protocol());
  ExpectShellMembersInTable(*Uefi.Protocol());

  EXPECT_EQ(EFI_SUCCESS, ShellAccessShutdown(Image));
  // Shutdown clears a pointer only when its close succeeds. The shell was not opened on the image
  // handle, so its pointer stays, while the parameters close normally and are cleared. The overall
  // status is still success.
  EXPECT_EQ(ShellAccessState.Shell, Uefi.Protocol());
  EXPECT_EQ(nullptr, ShellAccessState.ShellParameters);
}

TEST_F(ShellDiscovery, SignedEnvironmentOnTheImageHandleNeedsNoSearch) {
  LegacyShellDouble Legacy;
  Legacy.InstallOn(Fw, Image);

  EXPECT_EQ(EFI_SUCCESS, ShellAccessInit(Image));
  EXPECT_EQ(nullptr, ShellAccessState.Shell);
  EXPECT_EQ(ShellAccessState.LegacyEnvironment, Legacy.Environment());
  // A null handle here records that the environment came from the image handle itself and not from
  // a search.
  EXPECT_EQ(nullptr, ShellAccessState.LegacyEnvironmentHandle);
  EXPECT_EQ(ShellAccessState.LegacyInterface, Legacy.Interface());
  EXPECT_EQ(0u, Fw.LocateHandleCalls);
  ExpectDirectOperationsInTable();

  EXPECT_EQ(EFI_SUCCESS, ShellAccessShutdown(Image));
  EXPECT_EQ(nullptr, ShellAccessState.LegacyEnvironment);
  EXPECT_EQ(nullptr, ShellAccessState.LegacyInterface);
  EXPECT_EQ(0u, Fw.OpenCount());
}

TEST_F(ShellDiscovery, WrongSignatureOnTheImageHandleDefersToASignedOneElsewhere) {
  LegacyShellEnvironment Unsigned{};
  Unsigned.Signature = OTHER_SIGNATURE;
  LegacyShellDouble Legacy;
  // The image carries an environment, but with the wrong signature, so finding the protocol is not
  // enough to stop the search.
  Fw.Install(Image, LegacyShellEnvironmentGuid, &Unsigned);
  Legacy.InstallInterfaceOn(Fw, Image);
  EFI_HANDLE Second = Fw.NewHandle();
  Legacy.InstallEnvironmentOn(Fw, Second);

  EXPECT_EQ(EFI_SUCCESS, ShellAccessInit(Image));
  EXPECT_EQ(ShellAccessState.LegacyEnvironment, Legacy.Environment());
  // The handle is remembered because the later close has to name the handle the environment was
  // opened on; closing on Image would leave the open on Second in place.
  EXPECT_EQ(ShellAccessState.LegacyEnvironmentHandle, Second);
  EXPECT_EQ(1u, Fw.OpenCount(Second, LegacyShellEnvironmentGuid));

  EXPECT_EQ(EFI_SUCCESS, ShellAccessShutdown(Image));
  EXPECT_EQ(0u, Fw.OpenCount(Second, LegacyShellEnvironmentGuid));
  EXPECT_EQ(nullptr, ShellAccessState.LegacyEnvironment);
  EXPECT_EQ(nullptr, ShellAccessState.LegacyEnvironmentHandle);
  EXPECT_EQ(0u, Fw.OpenCount(Image, LegacyShellInterfaceGuid));
}

TEST_F(ShellDiscovery, FirstSignedEnvironmentInHandleOrderWins) {
  // Only the signature is filled in, which shows that the choice depends on no other field of the
  // environment.
  LegacyShellEnvironment Earlier{};
  Earlier.Signature = LegacyEnvironmentSignature;
  LegacyShellDouble Legacy;
  Legacy.InstallInterfaceOn(Fw, Image);
  EFI_HANDLE First = Fw.NewHandle();
  EFI_HANDLE Second = Fw.NewHandle();
  Fw.Install(First, LegacyShellEnvironmentGuid, &Earlier);
  Legacy.InstallEnvironmentOn(Fw, Second);

  EXPECT_EQ(EFI_SUCCESS, FindLegacyShellEnvironment(Image));
  EXPECT_EQ(ShellAccessState.LegacyEnvironment, &Earlier);
  EXPECT_EQ(ShellAccessState.LegacyEnvironmentHandle, First);
  // Both candidates are valid, so the search has to stop at the first and hold nothing open on the
  // second.
  EXPECT_EQ(0u, Fw.OpenCount(Second, LegacyShellEnvironmentGuid));
}

TEST_F(ShellDiscovery, NoSignedEnvironmentMeansNoShell) {
  LegacyShellEnvironment Unsigned{};
  Unsigned.Signature = OTHER_SIGNATURE;
  LegacyShellDouble Legacy;
  Legacy.SetSignature(OTHER_SIGNATURE);
  Legacy.InstallOn(Fw, Image);
  Fw.Install(Fw.NewHandle(), LegacyShellEnvironmentGuid, &Unsigned);

  EXPECT_EQ(EFI_NOT_FOUND, ShellAccessInit(Image));
  EXPECT_EQ(nullptr, ShellAccessState.LegacyEnvironment);
  EXPECT_EQ(nullptr, ShellAccessState.LegacyEnvironmentHandle);
  // The interface is recorded even though init fails as a whole, so a caller must still run
  // shutdown after a failed init to release it.
  EXPECT_EQ(ShellAccessState.LegacyInterface, Legacy.Interface());
  EXPECT_TRUE(TableIsEmpty());
  ShellAccessShutdown(Image);
  EXPECT_EQ(0u, Fw.OpenCount(Image, LegacyShellInterfaceGuid));
}

TEST_F(ShellDiscovery, NoEnvironmentAnywhereAllocatesNothing) {
  LegacyShellDouble Legacy;
  Legacy.InstallInterfaceOn(Fw, Image);

  EXPECT_EQ(EFI_NOT_FOUND, FindLegacyShellEnvironment(Image));
  // When no handle carries the protocol, the search ends before it allocates a handle buffer.
  EXPECT_EQ(0u, Fw.AllocationCalls);
  EXPECT_EQ(EFI_NOT_FOUND, ShellAccessInit(Image));
  EXPECT_EQ(ShellAccessState.LegacyInterface, Legacy.Interface());
  EXPECT_TRUE(TableIsEmpty());
  ShellAccessShutdown(Image);
  EXPECT_EQ(nullptr, ShellAccessState.LegacyInterface);
  EXPECT_EQ(0u, Fw.OpenCount());
}

// The reverse of the previous case: an environment alone is found and recorded, yet both legacy
// protocols are needed before the table is filled.
TEST_F(ShellDiscovery, EnvironmentWithoutInterfaceMeansNoShellButIsReleased) {
  LegacyShellDouble Legacy;
  Legacy.InstallEnvironmentOn(Fw, Image);

  EXPECT_EQ(EFI_NOT_FOUND, ShellAccessInit(Image));
  EXPECT_EQ(ShellAccessState.LegacyEnvironment, Legacy.Environment());
  EXPECT_TRUE(TableIsEmpty());
  ShellAccessShutdown(Image);
  EXPECT_EQ(nullptr, ShellAccessState.LegacyEnvironment);
  EXPECT_EQ(0u, Fw.OpenCount());
}

TEST_F(ShellDiscovery, HandleBufferNotAllocatedEndsTheSearch) {
  LegacyShellDouble Legacy;
  // An environment must exist somewhere, since the search would otherwise end with EFI_NOT_FOUND
  // before reaching the allocation that is made to fail.
  Legacy.InstallEnvironmentOn(Fw, Fw.NewHandle());
  Fw.FailAllocation(1);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, FindLegacyShellEnvironment(Image));
  EXPECT_EQ(nullptr, ShellAccessState.LegacyEnvironment);
}

TEST(IsLegacyShellSignature, AllSixteenBytesCount) {
  EXPECT_TRUE(IsLegacyShellSignature(&LegacyEnvironmentSignature));
  // Bytes 0, 7 and 15 lie in Data1, at the end of Data3 and at the end of Data4. Flipping one bit
  // in each catches a comparison that stops early, for example after the first 8 bytes.
  for (size_t Byte : {0u, 7u, 15u}) {
    EFI_GUID Candidate = LegacyEnvironmentSignature;
    reinterpret_cast<UINT8 *>(&Candidate)[Byte] ^= 0x01;
    EXPECT_FALSE(IsLegacyShellSignature(&Candidate)) << "byte " << Byte;
  }
}

// ------------------------------------------------------- direct operations --

class DirectOperations : public ::testing::Test {
 protected:
  rig::HostFirmware Fw;
  FileSystemDouble Volume;
  EFI_FILE_PROTOCOL *File = nullptr;

  void SetUp() override {
    Volume.AddFile(u"data.bin", shelltest::Pattern(100, 1));
    EFI_FILE_PROTOCOL *Root = nullptr;
    ASSERT_EQ(EFI_SUCCESS, Volume.Protocol()->OpenVolume(Volume.Protocol(), &Root));
    ASSERT_EQ(EFI_SUCCESS,
              Root->Open(Root, &File, u"data.bin", EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0));
    // The root handle is closed at once so that File is the only handle left for TearDown to
    // account for.
    Root->Close(Root);
  }
  void TearDown() override {
    // A test that deletes the file has already given up the handle, because Delete closes it as
    // well; closing again would use a dead handle.
    if (Volume.IsOpenHandle(File)) File->Close(File);
    EXPECT_EQ(0u, Volume.OpenHandles());
    EXPECT_EQ(0u, Fw.LiveAllocationCount());
  }
};

TEST_F(DirectOperations, NullArgumentsAreRefusedWithoutAnyCall) {
  UINT64 Value = 0;
  UINTN Count = 1;
  UINT8 Byte = 0;
  EFI_FILE_INFO Info{};
  struct Case {
    const char *Name;
    EFI_STATUS Status;
  };
  // The calls run while this array is built, so the loop below only compares statuses already
  // collected. Each call has one null argument and is otherwise valid, so the refusal can have no
  // other cause.
  const Case Cases[] = {
      {"SetFileInfo handle", SetFileInfoOfHandle(nullptr, &Info)},
      {"SetFileInfo record", SetFileInfoOfHandle(File, nullptr)},
      {"ReadFile", ReadFileOfHandle(nullptr, &Count, &Byte)},
      {"WriteFile", WriteFileOfHandle(nullptr, &Count, &Byte)},
      {"CloseFile", CloseFileOfHandle(nullptr)},
      {"DeleteFile", DeleteFileOfHandle(nullptr)},
      {"GetFilePosition handle", GetFilePositionOfHandle(nullptr, &Value)},
      {"GetFilePosition output", GetFilePositionOfHandle(File, nullptr)},
      {"SetFilePosition", SetFilePositionOfHandle(nullptr, 0)},
      {"FlushFile", FlushFileOfHandle(nullptr)},
      {"GetFileSize handle", GetFileSizeOfHandle(nullptr, &Value)},
      {"GetFileSize output", GetFileSizeOfHandle(File, nullptr)},
  };
  for (const Case &Entry : Cases) EXPECT_EQ(EFI_INVALID_PARAMETER, Entry.Status) << Entry.Name;
  EXPECT_EQ(nullptr, GetFileInfoOfHandle(nullptr));
  // These are the calls that the cases with a valid File but a null record or output could have
  // reached; a zero count proves the check comes first.
  for (FileCall Call : {FileCall::SetInfo, FileCall::GetPosition, FileCall::GetInfo})
    EXPECT_EQ(0u, Volume.Calls(Call));
}

TEST_F(DirectOperations, FileProtocolStatusesComeBackUnchanged) {
  UINT64 Value = 0;
  UINTN Count = 4;
  UINT8 Bytes[4];
  struct Case {
    FileCall Call;
    // One signature for all operations lets lambdas without captures convert to a plain function
    // pointer; each one ignores the arguments it does not need.
    EFI_STATUS (*Run)(EFI_FILE_PROTOCOL *, UINT64 *, UINTN *, UINT8 *);
  };
  const Case Cases[] = {
      {FileCall::Read, [](EFI_FILE_PROTOCOL *F, UINT64 *, UINTN *C,
                          UINT8 *B) { return ReadFileOfHandle(F, C, B); }},
      {FileCall::Write, [](EFI_FILE_PROTOCOL *F, UINT64 *, UINTN *C,
                           UINT8 *B) { return WriteFileOfHandle(F, C, B); }},
      {FileCall::GetPosition, [](EFI_FILE_PROTOCOL *F, UINT64 *V, UINTN *,
                                 UINT8 *) { return GetFilePositionOfHandle(F, V); }},
      {FileCall::SetPosition, [](EFI_FILE_PROTOCOL *F, UINT64 *, UINTN *,
                                 UINT8 *) { return SetFilePositionOfHandle(F, 3); }},
      {FileCall::Flush,
       [](EFI_FILE_PROTOCOL *F, UINT64 *, UINTN *, UINT8 *) { return FlushFileOfHandle(F); }},
      {FileCall::Delete,
       [](EFI_FILE_PROTOCOL *F, UINT64 *, UINTN *, UINT8 *) { return DeleteFileOfHandle(F); }},
      {FileCall::Close,
       [](EFI_FILE_PROTOCOL *F, UINT64 *, UINTN *, UINT8 *) { return CloseFileOfHandle(F); }},
  };
  for (const Case &Entry : Cases) {
    // The injected failure also applies to Delete and Close, which leaves File open and usable for
    // the record read after the loop.
    Volume.Inject(Entry.Call, EFI_VOLUME_CORRUPTED);
    EXPECT_EQ(EFI_VOLUME_CORRUPTED, Entry.Run(File, &Value, &Count, Bytes))
        << static_cast<int>(Entry.Call);
  }
  // SetFileInfo is tested apart because it needs a real record. The record comes from pool memory
  // and belongs to the caller, who frees it with FreePool.
  EFI_FILE_INFO *Info = GetFileInfoOfHandle(File);
  ASSERT_NE(nullptr, Info);
  Volume.Inject(FileCall::SetInfo, EFI_WRITE_PROTECTED);
  EXPECT_EQ(EFI_WRITE_PROTECTED, SetFileInfoOfHandle(File, Info));
  Fw.BootServices()->FreePool(Info);
}

TEST_F(DirectOperations, ReadWriteAndPositionReachTheFile) {
  const std::vector<UINT8> Expected = shelltest::Pattern(100, 1);
  UINT8 Bytes[10];
  UINTN Count = sizeof Bytes;
  // Reading 10 bytes from offset 90 ends exactly at 100, the end of the file, so the 3 bytes
  // written next extend it to 103.
  ASSERT_EQ(EFI_SUCCESS, SetFilePositionOfHandle(File, 90));
  ASSERT_EQ(EFI_SUCCESS, ReadFileOfHandle(File, &Count, Bytes));
  EXPECT_EQ(10u, Count);
  EXPECT_EQ(0, std::memcmp(Bytes, Expected.data() + 90, 10));
  UINT64 Position = 0;
  EXPECT_EQ(EFI_SUCCESS, GetFilePositionOfHandle(File, &Position));
  EXPECT_EQ(100u, Position);

  UINT8 Extra[3] = {1, 2, 3};
  Count = sizeof Extra;
  EXPECT_EQ(EFI_SUCCESS, WriteFileOfHandle(File, &Count, Extra));
  EXPECT_EQ(EFI_SUCCESS, FlushFileOfHandle(File));
  EXPECT_EQ(103u, Volume.ContentsOf(u"data.bin").size());

  EFI_FILE_INFO *Info = GetFileInfoOfHandle(File);
  ASSERT_NE(nullptr, Info);
  // Only the attribute changes; the name in the record stays as read, so setting it does not
  // rename the file.
  Info->Attribute = EFI_FILE_HIDDEN;
  EXPECT_EQ(EFI_SUCCESS, SetFileInfoOfHandle(File, Info));
  Fw.BootServices()->FreePool(Info);
  EXPECT_EQ(EFI_FILE_HIDDEN, Volume.AttributeOf(u"data.bin"));

  EXPECT_EQ(EFI_SUCCESS, DeleteFileOfHandle(File));
  EXPECT_FALSE(Volume.Exists(u"data.bin"));
}

// The first GetInfo call is expected to fail with EFI_BUFFER_TOO_SMALL and report the needed size;
// the second fills a buffer of that size.
TEST_F(DirectOperations, FileInfoFollowsTheTwoCallRule) {
  EFI_FILE_INFO *Info = GetFileInfoOfHandle(File);
  ASSERT_NE(nullptr, Info);
  EXPECT_EQ(100u, Info->FileSize);
  EXPECT_EQ(std::u16string(u"data.bin"), std::u16string(Info->FileName));
  Fw.BootServices()->FreePool(Info);

  // A first answer other than "too small", success included, gives nothing.
  for (EFI_STATUS First : {EFI_SUCCESS, EFI_DEVICE_ERROR}) {
    Volume.Inject(FileCall::GetInfo, First);
    // Taken as a baseline because the successful call above has already allocated; an unchanged
    // count shows that no buffer was requested.
    const size_t Allocations = Fw.AllocationCalls;
    EXPECT_EQ(nullptr, GetFileInfoOfHandle(File));
    EXPECT_EQ(Allocations, Fw.AllocationCalls);
  }
  // The second call failing frees the record.
  Volume.Inject(FileCall::GetInfo, EFI_DEVICE_ERROR, 2);
  // The first call answers normally and the second fails, so a record has been allocated by then.
  // TearDown would report it if it were not freed.
  EXPECT_EQ(nullptr, GetFileInfoOfHandle(File));
  Fw.FailAllocation(1);
  EXPECT_EQ(nullptr, GetFileInfoOfHandle(File));
}

TEST_F(DirectOperations, FileSizeKeepsAllSixtyFourBits) {
  // 4 GiB plus 8 MiB: cut to 32 bits it would read as 0x800000, a believable size that only a
  // comparison with the full value exposes.
  const UINT64 Large = 0x100000000ULL + 0x800000ULL;
  Volume.SetReportedSize(u"data.bin", Large);
  UINT64 Size = 0;
  EXPECT_EQ(EFI_SUCCESS, GetFileSizeOfHandle(File, &Size));
  EXPECT_EQ(Large, Size);

  // The size is taken from the file information, so a GetInfo failure reaches the caller as a
  // status, where GetFileInfoOfHandle could only return null.
  Volume.Inject(FileCall::GetInfo, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_DEVICE_ERROR, GetFileSizeOfHandle(File, &Size));
}

TEST_F(DirectOperations, RecordsWithoutTheirFixedPartOrATerminatedNameAreRefused) {
  // "data.bin" needs 80 + 18 bytes; every shorter record is cut before its
  // name ends, the shortest before FileSize and Attribute.
  for (UINTN Bytes : {8u, 16u, 72u, 80u, 81u, 84u, 96u}) {
    SCOPED_TRACE(Bytes);
    Volume.SetInfoRecordSize(u"data.bin", Bytes);
    EXPECT_EQ(nullptr, GetFileInfoOfHandle(File));
    // The value 7 is a marker: a refused record must leave the caller's output untouched.
    UINT64 Size = 7;
    EXPECT_EQ(EFI_DEVICE_ERROR, GetFileSizeOfHandle(File, &Size));
    EXPECT_EQ(7u, Size);
    // A bad record gives a status different from the EFI_NOT_FOUND that means a readable file
    // which is not a directory.
    EXPECT_EQ(EFI_INVALID_PARAMETER, IsDirectoryHandle(File));
    // Checked inside the loop so that a record left allocated is tied to the size that caused it.
    EXPECT_EQ(0u, Fw.LiveAllocationCount());
  }
  // The whole record, and a longer one whose name ends inside it, serve.
  for (UINTN Bytes : {98u, 120u}) {
    SCOPED_TRACE(Bytes);
    Volume.SetInfoRecordSize(u"data.bin", Bytes);
    UINT64 Size = 0;
    EXPECT_EQ(EFI_SUCCESS, GetFileSizeOfHandle(File, &Size));
    EXPECT_EQ(100u, Size);
    EXPECT_EQ(EFI_NOT_FOUND, IsDirectoryHandle(File));
  }
}

}  // namespace
