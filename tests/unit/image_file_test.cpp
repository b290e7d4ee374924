/*
 * Runs ReadImageFile over a simulated volume, once per shell flavour, and checks status, outputs,
 * reads and pool use. Load plants marker values in Buffer and Size before the call, so a failing
 * test can prove that neither was written. File contents and the size the file reports are set
 * separately, which lets a file lie about its length. On success the caller owns the buffer and
 * has to free it through the boot services.
 */
#include "flash/image_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "shell_test_support.h"

namespace {

using rig::FileCall;
using rig::LegacyShellDouble;
using rig::ShellKind;

constexpr size_t IMAGE_BYTES = 8 * 1024 * 1024;

// One parameter set: the label used in test names, the shell to simulate, and the node layout
// given to a legacy shell.
struct Shell {
  const char *Name;
  ShellKind Kind;
  LegacyShellDouble::FileNodes Layout;
};

// Nothing is stored through the outputs unless the load succeeds.
VOID *const UNTOUCHED_BUFFER = reinterpret_cast<VOID *>(0x5A5A5A5A);
constexpr UINTN UNTOUCHED_SIZE = 0xA5A5A5A5;

class ImageFileLoad : public shelltest::ShellFileTest, public ::testing::WithParamInterface<Shell> {
 protected:
  void SetUp() override {
    Start(GetParam().Kind);
    // The layout matters to the legacy double alone, and must be set after Start, which brings
    // Setup into being for the chosen kind.
    if (Setup->Legacy() != nullptr) Setup->Legacy()->Layout = GetParam().Layout;
  }
  EFI_STATUS Load(const CHAR16 *Name) {
    // Set again on each call, so a test that loads several times cannot pass on values left from
    // an earlier load.
    Buffer = UNTOUCHED_BUFFER;
    Size = UNTOUCHED_SIZE;
    return ReadImageFile(Name, &Buffer, &Size);
  }
  void ExpectOutputsUntouched() {
    EXPECT_EQ(UNTOUCHED_BUFFER, Buffer);
    EXPECT_EQ(UNTOUCHED_SIZE, Size);
  }
  VOID *Buffer = nullptr;
  UINTN Size = 0;
};

TEST_P(ImageFileLoad, EightMebibytesArriveWholeInOneRead) {
  const std::vector<UINT8> Image = shelltest::Pattern(IMAGE_BYTES, 7);
  Fs0().AddFile(u"images\\board.rom", Image);

  ASSERT_EQ(EFI_SUCCESS, Load(u"fs0:\\images\\board.rom"));
  EXPECT_EQ(IMAGE_BYTES, Size);
  EXPECT_EQ(0, std::memcmp(Buffer, Image.data(), IMAGE_BYTES));
  // The whole file in one read, then one more that finds nothing beyond it.
  std::vector<std::string> Reads;
  // Searching backwards from position 0 can match just at the start of the line, which makes this
  // a prefix test.
  for (const std::string &Line : Fw.Events)
    if (Line.rfind("File.Read ", 0) == 0) Reads.push_back(Line);
  // The first read asks for 8 * 1024 * 1024 = 8388608 bytes. The one-byte read after it is how a
  // file longer than its reported size is noticed.
  EXPECT_EQ((std::vector<std::string>{"File.Read \\images\\board.rom 8388608",
                                      "File.Read \\images\\board.rom 1"}),
            Reads);
  // The image buffer is the sole allocation left, exactly as large as the file; temporary buffers
  // and handles are already released.
  ASSERT_EQ(1u, Fw.LiveAllocationCount());
  EXPECT_EQ(IMAGE_BYTES, Fw.LiveAllocations()[0].Size);
  EXPECT_EQ(0u, Setup->OpenHandles());
  Fw.BootServices()->FreePool(Buffer);
}

TEST_P(ImageFileLoad, DirectoryIsNotFoundAndClosed) {
  Fs0().AddDirectory(u"images");
  // The directory is recognised from its file information, so no read is attempted on it.
  EXPECT_EQ(EFI_NOT_FOUND, Load(u"fs0:\\images"));
  ExpectOutputsUntouched();
  EXPECT_EQ(0u, Fs0().Calls(FileCall::Read));
}

TEST_P(ImageFileLoad, MissingFileGivesTheOpenStatus) {
  EXPECT_EQ(EFI_NOT_FOUND, Load(u"fs0:\\board.rom"));
  ExpectOutputsUntouched();
}

// Fewer or more bytes than the size reported: either count is wrong.
TEST_P(ImageFileLoad, ALengthOtherThanTheReportedSizeFreesTheBuffer) {
  // All three files claim 8 MiB. The first delivers 8388508 bytes and fails on the main read; the
  // other two fill the buffer and are caught by the extra one-byte read, whether one byte or a
  // whole mebibyte follows.
  const struct {
    const char16_t *Name;
    size_t Bytes;
  } Files[] = {{u"short.rom", IMAGE_BYTES - 100},
               {u"one-more.rom", IMAGE_BYTES + 1},
               {u"nine-mib.rom", IMAGE_BYTES + IMAGE_BYTES / 8}};
  for (const auto &File : Files) {
    SCOPED_TRACE(File.Bytes);
    Fs0().AddFile(File.Name, shelltest::Pattern(File.Bytes, 8));
    Fs0().SetReportedSize(File.Name, IMAGE_BYTES);
    EXPECT_EQ(EFI_INVALID_PARAMETER, Load((u"fs0:\\" + std::u16string(File.Name)).c_str()));
    ExpectOutputsUntouched();
    EXPECT_EQ(0u, Fw.LiveAllocationCount());
  }
}

// Cut to 32 bits, 4 GiB + 8 MiB would read as a whole 8 MiB image.
TEST_P(ImageFileLoad, SizeBeyondUintnIsRefusedBeforeAnyAllocation) {
  Fs0().AddFile(u"board.rom", shelltest::Pattern(IMAGE_BYTES, 9));
  Fs0().SetReportedSize(u"board.rom", 0x100000000ULL + IMAGE_BYTES);
  EXPECT_EQ(EFI_BAD_BUFFER_SIZE, Load(u"fs0:\\board.rom"));
  ExpectOutputsUntouched();
  EXPECT_EQ(0u, Fs0().Calls(FileCall::Read));
  // Small allocations that are still live are tolerated here; one of image size would mean that
  // the size was cut before it was checked.
  for (const auto &Allocation : Fw.LiveAllocations()) EXPECT_LT(Allocation.Size, IMAGE_BYTES);
}

TEST_P(ImageFileLoad, QueryReadAndPoolFailuresKeepTheirStatus) {
  Fs0().AddFile(u"board.rom", shelltest::Pattern(4096, 10));

  // The directory test reads the information twice; the size query is next.
  Fs0().Inject(FileCall::GetInfo, EFI_DEVICE_ERROR, 3);
  EXPECT_EQ(EFI_DEVICE_ERROR, Load(u"fs0:\\board.rom"));
  ExpectOutputsUntouched();

  // The injected information error is used up by the load above, so this load gets as far as
  // reading.
  Fs0().Inject(FileCall::Read, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(EFI_VOLUME_CORRUPTED, Load(u"fs0:\\board.rom"));
  ExpectOutputsUntouched();

  // A load makes the image buffer last; fail exactly that allocation.
  const size_t Before = Fw.AllocationCalls;
  // A successful load measures how many allocations one load takes, whatever the shell kind needs.
  // If it took three, FailAllocation(3) would refuse the third one from now, the image buffer.
  ASSERT_EQ(EFI_SUCCESS, Load(u"fs0:\\board.rom"));
  Fw.BootServices()->FreePool(Buffer);
  Fw.FailAllocation(Fw.AllocationCalls - Before);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Load(u"fs0:\\board.rom"));
  ExpectOutputsUntouched();
}

// The generator turns Name into the test name suffix, so names must be unique and consist of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothShells, ImageFileLoad,
                         ::testing::Values(Shell{"Uefi", ShellKind::Uefi,
                                                 LegacyShellDouble::FileNodes::OnePerItem},
                                           Shell{"LegacyNodePerItem", ShellKind::Legacy,
                                                 LegacyShellDouble::FileNodes::OnePerItem},
                                           Shell{"LegacyOneNode", ShellKind::Legacy,
                                                 LegacyShellDouble::FileNodes::OneForAll}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
