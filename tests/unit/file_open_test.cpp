/*
 * Opens files by name and by device path against doubles of the firmware and of both shells, and
 * judges each open by its status, the logged calls and what is left open or allocated. The
 * fixtures start one shell, add a file to fs0: and then clear the log, so that the logged lines
 * come from the open alone. The UEFI shell is given names to open or create; under the older shell
 * a name becomes a device path that is walked node by node. Both routes depend on ShellAccessState
 * and FileFunctionTable, which start-up fills in.
 */
#include "shell/file_open.h"

#include <gtest/gtest.h>

#include "rig/host/device_path_builder.h"
#include "shell_test_support.h"

namespace {

using rig::DevicePathBuilder;
using rig::FileCall;
using rig::ShellKind;
using shelltest::CREATE_MODE;
using shelltest::EventsStartingWith;
using Lines = std::vector<std::string>;

// ------------------------------------------------------------ UEFI shell --

class OpenUnderUefiShell : public shelltest::ShellFileTest {
 protected:
  void SetUp() override {
    Start(ShellKind::Uefi);
    Fs0().AddFile(u"dir\\file.bin", shelltest::Pattern(64, 2));
    Fw.Events.clear();
  }
  void Close(SHELL_FILE_HANDLE File) { EXPECT_EQ(EFI_SUCCESS, FileFunctionTable.CloseFile(File)); }
};

TEST_F(OpenUnderUefiShell, ReadOpenFailsAndClosesWithoutCollation) {
  Fw.Uninstall(Setup->CollationHandle, EFI_UNICODE_COLLATION2_PROTOCOL_GUID);
  SHELL_FILE_HANDLE File = nullptr;
  EXPECT_EQ(EFI_NOT_FOUND, OpenShellFile(u"fs0:\\dir\\file.bin", &File, EFI_FILE_MODE_READ, 0));
  // The file is opened before the collation protocol is looked for, so the failed lookup has a
  // handle to give back: hence the CloseFile after the open.
  EXPECT_EQ((Lines{"Shell.OpenFileByName fs0:\\dir\\file.bin 0x1",
                   "Shell.CloseFile fs0:\\dir\\file.bin"}),
            EventsStartingWith(Fw, "Shell."));
  // The failure is not remembered: the pointer stays null, so a later open can still find the
  // protocol.
  EXPECT_EQ(nullptr, ShellAccessState.Collation);

  // The next open looks again.
  Setup->Collation.InstallOn(Fw, Setup->CollationHandle);
  ASSERT_EQ(EFI_SUCCESS, OpenShellFile(u"fs0:\\dir\\file.bin", &File, EFI_FILE_MODE_READ, 0));
  EXPECT_EQ(ShellAccessState.Collation, Setup->Collation.Protocol());
  Close(File);
}

TEST_F(OpenUnderUefiShell, CreateMakesTheParentFirstAndSetsTheAttributesLast) {
  SHELL_FILE_HANDLE File = nullptr;
  const UINT64 Attributes = EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE;
  ASSERT_EQ(EFI_SUCCESS, OpenShellFile(u"fs0:\\new\\file.bin", &File, CREATE_MODE, Attributes));
  // The parent is made with the directory attribute 0x10 and closed before the file is opened.
  // OpenFileByName takes no attributes, so they are written afterwards through the information
  // record: hidden 0x02 and archive 0x20 give 0x22.
  EXPECT_EQ((Lines{"Shell.CreateFile fs0:\\new\\ 0x10", "Shell.CloseFile fs0:\\new",
                   "Shell.OpenFileByName fs0:\\new\\file.bin 0x8000000000000003",
                   "Shell.GetFileInfo fs0:\\new\\file.bin",
                   "Shell.SetFileInfo fs0:\\new\\file.bin 0x22"}),
            EventsStartingWith(Fw, "Shell."));
  EXPECT_TRUE(Fs0().IsDirectory(u"new"));
  EXPECT_EQ(Attributes, Fs0().AttributeOf(u"new\\file.bin"));
  Close(File);
}

TEST_F(OpenUnderUefiShell, CreateOverAShortInformationRecordFailsAndCloses) {
  // Cut before Attribute, or before the name ends: setting it would write
  // past the record, and handing it back would send the shell past it.
  // Whether the shell refuses such a record or hands it on as it came.
  for (const bool HandedOn : {false, true}) {
    // Attribute lies at offset 72 of EFI_FILE_INFO and FileName at 80. Records of 8, 64 and 72
    // bytes end before Attribute; one of 80 bytes has it but no room for a terminated name.
    for (const UINTN Bytes : {8u, 64u, 72u, 80u}) {
      SCOPED_TRACE(std::to_string(Bytes) + (HandedOn ? " bytes handed on" : " bytes"));
      Fw.Events.clear();
      Setup->Uefi()->HandsOnShortRecords = HandedOn;
      Fs0().SetInfoRecordSize(u"dir\\file.bin", Bytes);
      SHELL_FILE_HANDLE File = nullptr;
      EXPECT_EQ(EFI_DEVICE_ERROR,
                OpenShellFile(u"fs0:\\dir\\file.bin", &File, CREATE_MODE, EFI_FILE_ARCHIVE));
      EXPECT_TRUE(EventsStartingWith(Fw, "Shell.SetFileInfo").empty());
      // The file is already open when its record is refused, so it has to be closed once, and the
      // record's buffer freed.
      EXPECT_EQ(1u, EventsStartingWith(Fw, "Shell.CloseFile fs0:\\dir\\file.bin").size());
      EXPECT_EQ(0u, Fw.LiveAllocationCount());
    }
  }
}

TEST_F(OpenUnderUefiShell, CreateMakesOnlyOneLevelOfParent) {
  SHELL_FILE_HANDLE File = nullptr;
  // The parent is fs0:\a\b\, which cannot be made while a is missing; a itself is not made on the
  // way.
  EXPECT_EQ(EFI_NOT_FOUND, OpenShellFile(u"fs0:\\a\\b\\file.bin", &File, CREATE_MODE, 0));
  EXPECT_FALSE(Fs0().Exists(u"a"));
}

TEST_F(OpenUnderUefiShell, CreateWithTheDirectoryAttributeIsOneCreateFile) {
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(EFI_SUCCESS,
            OpenShellFile(u"fs0:\\made", &File, CREATE_MODE, EFI_FILE_DIRECTORY | EFI_FILE_HIDDEN));
  // CreateFile alone makes the directory: no parent is tried and no attribute step follows, so the
  // hidden attribute is dropped and the shell is given 0x10.
  EXPECT_EQ((Lines{"Shell.CreateFile fs0:\\made 0x10"}), EventsStartingWith(Fw, "Shell."));
  EXPECT_TRUE(Fs0().IsDirectory(u"made"));
  Close(File);
}

TEST_F(OpenUnderUefiShell, NulDeviceKeepsItsAttributesInAnyCase) {
  for (const CHAR16 *Name : {u"nul", u"NUL", u"Null", u"NULL"}) {
    Fw.Events.clear();
    SHELL_FILE_HANDLE File = nullptr;
    ASSERT_EQ(EFI_SUCCESS, OpenShellFile(Name, &File, CREATE_MODE, EFI_FILE_SYSTEM));
    // Both halves of the attribute step, reading the record and writing it back, are left out for
    // the device, although EFI_FILE_SYSTEM was asked for.
    EXPECT_TRUE(EventsStartingWith(Fw, "Shell.GetFileInfo").empty()) << rig::Narrow(Name);
    EXPECT_TRUE(EventsStartingWith(Fw, "Shell.SetFileInfo").empty()) << rig::Narrow(Name);
    Close(File);
  }
  // The whole name is compared: a file called nul on a volume is no device.
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, OpenShellFile(u"fs0:\\nul", &File, CREATE_MODE, EFI_FILE_SYSTEM));
  EXPECT_EQ(EFI_FILE_SYSTEM, Fs0().AttributeOf(u"nul"));
  Close(File);
}

TEST_F(OpenUnderUefiShell, AttributeStepFailuresCloseTheFile) {
  SHELL_FILE_HANDLE File = nullptr;
  Fs0().Inject(FileCall::SetInfo, EFI_WRITE_PROTECTED);
  // Attributes of 0 do not skip the attribute step: they are still written to the file, so a
  // SetInfo failure fails the open.
  EXPECT_EQ(EFI_WRITE_PROTECTED, OpenShellFile(u"fs0:\\dir\\one.bin", &File, CREATE_MODE, 0));
  // No information record: the attributes cannot be set, so the open fails.
  Fs0().Inject(FileCall::GetInfo, EFI_DEVICE_ERROR);
  EXPECT_EQ(EFI_DEVICE_ERROR, OpenShellFile(u"fs0:\\dir\\two.bin", &File, CREATE_MODE, 0));
  EXPECT_TRUE(EventsStartingWith(Fw, "Shell.SetFileInfo fs0:\\dir\\two.bin").empty());
}

TEST_F(OpenUnderUefiShell, ParentCopyNotAllocatedOpensNothing) {
  SHELL_FILE_HANDLE File = nullptr;
  // The first allocation of a create is the copy of the name that is cut down to the parent. It
  // comes before the first shell call, so its failure leaves the volume untouched.
  Fw.FailAllocation(1);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, OpenShellFile(u"fs0:\\dir\\new.bin", &File, CREATE_MODE, 0));
  EXPECT_TRUE(EventsStartingWith(Fw, "Shell.").empty());
}

TEST_F(OpenUnderUefiShell, NullNameIsRefused) {
  SHELL_FILE_HANDLE File = nullptr;
  EXPECT_EQ(EFI_INVALID_PARAMETER, OpenShellFile(nullptr, &File, EFI_FILE_MODE_READ, 0));
  EXPECT_TRUE(EventsStartingWith(Fw, "Shell.").empty());
}

TEST_F(OpenUnderUefiShell, DevicePathGoesThroughTheShellsName) {
  DevicePathBuilder Path;
  Path.Nodes(Fs0().DevicePath()).FilePath(u"\\dir").FilePath(u"file.bin").End();
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Path.Path();
  EFI_HANDLE Device = nullptr;
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, OpenFileByDevicePath(&Cursor, &Device, &File, EFI_FILE_MODE_READ, 0));
  EXPECT_EQ(u"\\dir\\file.bin", Fs0().PathOf(static_cast<EFI_FILE_PROTOCOL *>(File)));
  // This route moves neither the cursor nor the device, unlike the walk under the older shell, so
  // a caller cannot rely on either after success.
  EXPECT_EQ(Path.Path(), Cursor);
  EXPECT_EQ(nullptr, Device);
  Close(File);

  // A path the shell cannot name.
  DevicePathBuilder Foreign;
  // A vendor node that belongs to no volume here, so the shell has no name for it.
  Foreign.Node(rig::HARDWARE_DEVICE_PATH, rig::HW_VENDOR_DP, std::vector<UINT8>(20, 0x77)).End();
  Cursor = Foreign.Path();
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            OpenFileByDevicePath(&Cursor, &Device, &File, EFI_FILE_MODE_READ, 0));
}

TEST_F(OpenUnderUefiShell, DevicePathNullArgumentsAreRefused) {
  DevicePathBuilder Path;
  Path.Nodes(Fs0().DevicePath()).End();
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Path.Path();
  EFI_HANDLE Device = nullptr;
  SHELL_FILE_HANDLE File = nullptr;
  // One pointer is null in each call while the other two are good, so each check is tested by
  // itself. The mode 1 is EFI_FILE_MODE_READ.
  EXPECT_EQ(EFI_INVALID_PARAMETER, OpenFileByDevicePath(nullptr, &Device, &File, 1, 0));
  EXPECT_EQ(EFI_INVALID_PARAMETER, OpenFileByDevicePath(&Cursor, nullptr, &File, 1, 0));
  EXPECT_EQ(EFI_INVALID_PARAMETER, OpenFileByDevicePath(&Cursor, &Device, nullptr, 1, 0));
  EXPECT_TRUE(EventsStartingWith(Fw, "Shell.").empty());
}

// ------------------------------------------------------------- no shell --

TEST(OpenWithoutShell, FailsWithoutCallingEitherShell) {
  // Both shells are there, but start-up recorded neither.
  rig::HostFirmware Fw;
  rig::UefiShellDouble Uefi;
  rig::LegacyShellDouble Legacy;
  Uefi.InstallOn(Fw, Fw.ImageHandle());
  Legacy.InstallOn(Fw, Fw.ImageHandle());

  SHELL_FILE_HANDLE File = nullptr;
  EXPECT_EQ(EFI_UNSUPPORTED, OpenShellFile(u"fs0:\\image.bin", &File, EFI_FILE_MODE_READ, 0));
  EXPECT_EQ(EFI_UNSUPPORTED, OpenShellFile(u"fs0:\\new.bin", &File, CREATE_MODE, 0));
  EXPECT_TRUE(Fw.Events.empty());
  EXPECT_TRUE(Legacy.NamesAsked.empty());
  EXPECT_EQ(0u, Fw.LiveAllocationCount());
}

TEST(OpenWithoutShell, HalfFoundOlderShellIsNoShell) {
  // The environment alone, without its per-image interface, leaves the
  // file-function table empty: an open must fail rather than hand out a
  // handle that nobody can close.
  rig::HostFirmware Fw;
  rig::LegacyShellDouble Legacy;
  Legacy.InstallOn(Fw, Fw.ImageHandle());
  // Sets by hand the state of a half-finished start-up: an environment is recorded, but CloseFile
  // is still null.
  ShellAccessState.LegacyEnvironment = Legacy.Environment();
  ASSERT_EQ(nullptr, FileFunctionTable.CloseFile);

  SHELL_FILE_HANDLE File = nullptr;
  EXPECT_EQ(EFI_UNSUPPORTED, OpenShellFile(u"fs0:\\image.bin", &File, EFI_FILE_MODE_READ, 0));
  EXPECT_TRUE(Legacy.NamesAsked.empty());
}

// ------------------------------------------------------------ older shell --

class OpenUnderOlderShell : public shelltest::ShellFileTest {
 protected:
  void SetUp() override {
    Start(ShellKind::Legacy);
    Fs0().AddFile(u"dir\\file.bin", shelltest::Pattern(64, 3));
    Fw.Events.clear();
  }
  // The volume's device node, then the given file-path names, then the end.
  DevicePathBuilder PathTo(std::initializer_list<std::u16string> Names) {
    DevicePathBuilder Path;
    Path.Nodes(Fs0().DevicePath());
    for (const auto &Name : Names) Path.FilePath(Name);
    Path.End();
    return Path;
  }
  std::u16string PathOf(SHELL_FILE_HANDLE File) {
    return Fs0().PathOf(static_cast<EFI_FILE_PROTOCOL *>(File));
  }
};

TEST_F(OpenUnderOlderShell, WalkOpensEachNodeAndClosesEachDirectory) {
  DevicePathBuilder Path = PathTo({u"\\dir", u"file.bin"});
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Path.Path();
  EFI_HANDLE Device = nullptr;
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, OpenFileByDevicePath(&Cursor, &Device, &File, EFI_FILE_MODE_READ, 0));
  // A directory is closed as soon as its child is open, so the walk holds at most two handles: the
  // root is closed after \dir opens, and \dir after file.bin opens.
  EXPECT_EQ((Lines{"File.OpenVolume", "File.Open \\ \\dir 0x1 0x0", "File.Close \\",
                   "File.Open \\dir file.bin 0x1 0x0", "File.Close \\dir"}),
            EventsStartingWith(Fw, "File."));
  EXPECT_EQ(u"\\dir\\file.bin", PathOf(File));
  EXPECT_EQ(1u, Fs0().OpenHandles());
  EXPECT_EQ(Device, Setup->VolumeHandle);
  // The walk leaves the cursor on the end node, which is the last 4 bytes of the path.
  EXPECT_EQ(Path.At(Path.Size() - 4), Cursor);
  EXPECT_TRUE(IsEndDevicePathNode(Cursor));
  EXPECT_EQ(EFI_SUCCESS, FileFunctionTable.CloseFile(File));
}

TEST_F(OpenUnderOlderShell, NamesBecomeDevicePathsEitherWay) {
  for (auto Layout : {rig::LegacyShellDouble::FileNodes::OnePerItem,
                      rig::LegacyShellDouble::FileNodes::OneForAll}) {
    // The older shell may give one file node for DIR and another for File.bin, or a single node
    // for both; the walk must reach the same file either way.
    Setup->Legacy()->Layout = Layout;
    SHELL_FILE_HANDLE File = nullptr;
    ASSERT_EQ(EFI_SUCCESS, OpenShellFile(u"fs0:\\DIR\\File.bin", &File, EFI_FILE_MODE_READ, 0));
    // The volume matches names without regard to case and reports them as stored.
    EXPECT_EQ(u"\\dir\\file.bin", PathOf(File));
    EXPECT_EQ(EFI_SUCCESS, FileFunctionTable.CloseFile(File));
  }
  EXPECT_EQ(u"fs0:\\DIR\\File.bin", Setup->Legacy()->NamesAsked.back());
}

TEST_F(OpenUnderOlderShell, PathWithoutFileNodesGivesTheRoot) {
  DevicePathBuilder Path = PathTo({});
  EFI_DEVICE_PATH_PROTOCOL *Cursor = Path.Path();
  EFI_HANDLE Device = nullptr;
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, OpenFileByDevicePath(&Cursor, &Device, &File, EFI_FILE_MODE_READ, 0));
  // With no node to walk, the root from OpenVolume is itself the result, so it has to stay open
  // for the caller.
  EXPECT_EQ(u"\\", PathOf(File));
  EXPECT_EQ(EFI_SUCCESS, FileFunctionTable.CloseFile(File));
}

// A node that is no file-path node, or one whose length cannot hold a
// terminated name, ends the walk with everything closed and nothing held.
TEST_F(OpenUnderOlderShell, MalformedNodesAreRefusedWithEverythingClosed) {
  // The name dir with its terminator in UTF-16, 8 bytes; with the 4-byte header a true node would
  // be 12 bytes long.
  const std::vector<UINT8> Name = {'d', 0, 'i', 0, 'r', 0, 0, 0};
  struct Case {
    const char *What;
    UINT8 Type;
    UINT8 SubType;
    std::vector<UINT8> Body;
    int Length;
  };
  // Length 0 would keep a walk on the same node for ever, and 3 would end inside the 4-byte
  // header. An empty body has no name, a name without its zero would be read past the node, and 3
  // bytes are no whole number of characters.
  const Case Cases[] = {
      {"foreign node", 0x03, 0x0B, std::vector<UINT8>(6, 0), -1},
      {"length 0", MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Name, 0},
      {"length inside the header", MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Name, 3},
      {"header only", MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {}, -1},
      {"name without terminator",
       MEDIA_DEVICE_PATH,
       MEDIA_FILEPATH_DP,
       {'d', 0, 'i', 0, 'r', 0},
       -1},
      {"odd byte after the name", MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, {'d', 0, 0}, -1},
  };
  for (const Case &Entry : Cases) {
    DevicePathBuilder Path;
    // A good node comes first, so that \dir is open when the bad node is met and has to be closed
    // again.
    Path.Nodes(Fs0().DevicePath()).FilePath(u"\\dir");
    Path.Node(Entry.Type, Entry.SubType, Entry.Body, Entry.Length).FilePath(u"file.bin").End();
    EFI_DEVICE_PATH_PROTOCOL *Cursor = Path.Path();
    EFI_HANDLE Device = nullptr;
    SHELL_FILE_HANDLE File = nullptr;
    EXPECT_EQ(EFI_INVALID_PARAMETER,
              OpenFileByDevicePath(&Cursor, &Device, &File, EFI_FILE_MODE_READ, 0))
        << Entry.What;
    EXPECT_EQ(0u, Fs0().OpenHandles()) << Entry.What;
    EXPECT_EQ(0u, Fw.LiveAllocationCount()) << Entry.What;
  }
}

TEST_F(OpenUnderOlderShell, CreateRetriesAMissingNodeWithTheCallersMode) {
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(EFI_SUCCESS,
            OpenShellFile(u"fs0:\\dir\\new.bin", &File, CREATE_MODE, EFI_FILE_ARCHIVE));
  // Each node is first opened without the create bit and with attributes 0, so that what exists is
  // opened as it is. Only new.bin is missing, and it is tried again with the full mode,
  // 0x8000000000000003, and archive 0x20.
  EXPECT_EQ((Lines{"File.Open \\ \\dir 0x3 0x0", "File.Open \\dir new.bin 0x3 0x0",
                   "File.Open \\dir new.bin 0x8000000000000003 0x20"}),
            EventsStartingWith(Fw, "File.Open "));
  EXPECT_EQ(EFI_FILE_ARCHIVE, Fs0().AttributeOf(u"dir\\new.bin"));
  EXPECT_EQ(EFI_SUCCESS, FileFunctionTable.CloseFile(File));

  // A directory by name: created with the directory attribute.
  ASSERT_EQ(EFI_SUCCESS, CreateDirectoryByName(u"fs0:\\dir\\sub", &File));
  EXPECT_TRUE(Fs0().IsDirectory(u"dir\\sub"));
  EXPECT_EQ(EFI_SUCCESS, FileFunctionTable.CloseFile(File));
}

TEST_F(OpenUnderOlderShell, FailuresOnTheWayGiveTheirStatusAndLeaveNothingOpen) {
  SHELL_FILE_HANDLE File = nullptr;
  // The older shell has no device path for fs9:, and that becomes EFI_DEVICE_ERROR; a missing file
  // on a known volume gives EFI_NOT_FOUND.
  EXPECT_EQ(EFI_DEVICE_ERROR, OpenShellFile(u"fs9:\\file.bin", &File, EFI_FILE_MODE_READ, 0));
  EXPECT_EQ(EFI_NOT_FOUND, OpenShellFile(u"fs0:\\dir\\missing.bin", &File, EFI_FILE_MODE_READ, 0));

  Fs0().Inject(FileCall::OpenVolume, EFI_MEDIA_CHANGED);
  EXPECT_EQ(EFI_MEDIA_CHANGED, OpenShellFile(u"fs0:\\dir\\file.bin", &File, EFI_FILE_MODE_READ, 0));
  // Fails the second Open, that of file.bin, when \dir is already open.
  Fs0().Inject(FileCall::Open, EFI_VOLUME_CORRUPTED, 2);
  EXPECT_EQ(EFI_VOLUME_CORRUPTED,
            OpenShellFile(u"fs0:\\dir\\file.bin", &File, EFI_FILE_MODE_READ, 0));
  Fw.FailAllocation(2);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES,
            OpenShellFile(u"fs0:\\dir\\file.bin", &File, EFI_FILE_MODE_READ, 0));

  Fw.FailOpen(Setup->VolumeHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_UNSUPPORTED);
  EXPECT_EQ(EFI_UNSUPPORTED, OpenShellFile(u"fs0:\\dir\\file.bin", &File, EFI_FILE_MODE_READ, 0));
  // Comes last because it takes away the device path by which an open finds the volume, so no open
  // after it could succeed.
  Fw.Uninstall(Setup->VolumeHandle, EFI_DEVICE_PATH_PROTOCOL_GUID);
  EXPECT_EQ(EFI_NOT_FOUND, OpenShellFile(u"fs0:\\dir\\file.bin", &File, EFI_FILE_MODE_READ, 0));
}

// ---------------------------------------------------------- path helpers --

TEST(NormalizePath, RewritesInPlace) {
  struct Case {
    const char16_t *Path;
    const char16_t *Normal;
  };
  const Case Cases[] = {
      {u"fs0:/dir/old/../new/./file.bin", u"fs0:\\dir\\new\\file.bin"},
      {u"fs0:\\dir\\old\\..", u"fs0:\\dir\\"},
      {u"fs0:\\..\\x", u"fs0:\\x"},
      {u"a/./b", u"a\\b"},
      {u"a\\.", u"a\\"},
      {u"a\\..x\\b\\..\\y", u"a\\..x\\b\\..\\y"},
      {u"\\\\\\\\a", u"\\a"},
      {u"\\..", u"\\"},
      {u"x\\..", u"x\\"},
      {u"fs0:\\a\\b\\..\\..\\x", u"fs0:\\a\\x"},
      {u"fs0:\\dir\\file.bin", u"fs0:\\dir\\file.bin"},
  };
  for (const Case &Entry : Cases) {
    std::u16string Buffer = Entry.Path;
    EXPECT_EQ(&Buffer[0], NormalizePath(&Buffer[0]));
    // Shortening the text moves its terminator but not the size of Buffer, so the result is read
    // again as a terminated string.
    EXPECT_EQ(std::u16string(Entry.Normal), std::u16string(Buffer.c_str()))
        << rig::Narrow(Entry.Path);
  }
  EXPECT_EQ(nullptr, NormalizePath(nullptr));
}

TEST(TrimToParentPath, CutsAfterTheLastSeparator) {
  struct Case {
    const char16_t *Path;
    const char16_t *Parent;
    BOOLEAN Cut;
  };
  const Case Cases[] = {
      {u"fs0:\\dir\\file.bin", u"fs0:\\dir\\", TRUE},
      {u"fs0:file.bin", u"fs0:", TRUE},
      {u"fs0:\\dir\\", u"fs0:\\", TRUE},
      {u"file.bin", u"file.bin", FALSE},
      {u"fs0:\\", u"fs0:\\", FALSE},
      {u"\\", u"\\", FALSE},
  };
  for (const Case &Entry : Cases) {
    std::u16string Buffer = Entry.Path;
    EXPECT_EQ(Entry.Cut, TrimToParentPath(&Buffer[0])) << rig::Narrow(Entry.Path);
    EXPECT_EQ(std::u16string(Entry.Parent), std::u16string(Buffer.c_str()))
        << rig::Narrow(Entry.Path);
  }
  EXPECT_FALSE(TrimToParentPath(nullptr));
}

TEST(IsEndDevicePathNode, OnlyTheEntirePathEnd) {
  // Type 0x7F marks an end node and the subtype tells which end: 0xFF closes the whole path, 0x01
  // one instance of it. The length is stored low byte first, so {4, 0} is 4, a header alone.
  const EFI_DEVICE_PATH_PROTOCOL End = {0x7F, 0xFF, {4, 0}};
  const EFI_DEVICE_PATH_PROTOCOL InstanceEnd = {0x7F, 0x01, {4, 0}};
  const EFI_DEVICE_PATH_PROTOCOL File = {0x04, 0x04, {6, 0}};
  EXPECT_TRUE(IsEndDevicePathNode(&End));
  EXPECT_FALSE(IsEndDevicePathNode(&InstanceEnd));
  EXPECT_FALSE(IsEndDevicePathNode(&File));
}

}  // namespace
