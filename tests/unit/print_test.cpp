/*
 * Checks what the print functions put out, how long it may get and what the returned count means.
 * The console tests run against a simulated firmware that records output and pool allocations, and
 * the fixture's TearDown fails a test that leaves a buffer allocated. Two variadic helpers build
 * the VA_LIST that the list-taking functions need. RecordingOutput stands in for the text output
 * where the pool has to be seen during the write.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "print/print.h"
#include "rig/host/host_firmware.h"

namespace {

UINTN FormatPrintWith(CHAR16 *Buffer, const CHAR16 *Format, ...) {
  VA_LIST List;
  VA_START(List, Format);
  const UINTN Count = FormatPrintBuffer(Buffer, Format, List);
  VA_END(List);
  return Count;
}

UINTN PrintToWith(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOutput, const CHAR16 *Format, ...) {
  VA_LIST List;
  VA_START(List, Format);
  const UINTN Count = PrintToTextOutput(Format, TextOutput, List);
  VA_END(List);
  return Count;
}

class ConsolePrintTest : public ::testing::Test {
 protected:
  // Runs while Fw still exists, after the test body's locals are gone.
  void TearDown() override { EXPECT_EQ(0u, Fw.LiveAllocationCount()) << "print buffer leaked"; }
  rig::HostFirmware Fw;
};

// A line feed goes out as CR LF and both count, hence 2. The empty format leaves no entry in
// Outputs but still takes a buffer: three calls, three allocations.
TEST_F(ConsolePrintTest, LineBreakDotAndEmptyFormat) {
  EXPECT_EQ(2u, ConsolePrint(u"\n"));
  EXPECT_EQ(1u, ConsolePrint(u"."));
  EXPECT_EQ(0u, ConsolePrint(u""));
  EXPECT_EQ((std::vector<std::u16string>{u"\r\n", u"."}), Fw.Outputs);
  EXPECT_EQ(3u, Fw.AllocationCalls);
}

TEST_F(ConsolePrintTest, ArgumentsReachTheEngine) {
  EXPECT_EQ(20u, ConsolePrint(u"%d of %s: %r", 5, u"blocks", EFI_SUCCESS));
  EXPECT_EQ(u"5 of blocks: Success", Fw.Console);
}

TEST_F(ConsolePrintTest, LongTextIsCutTo320Characters) {
  std::u16string Text;
  for (int Index = 0; Index < 400; ++Index) Text.push_back(static_cast<char16_t>(u'A' + Index % 26));
  EXPECT_EQ(320u, ConsolePrint(u"%s", Text.c_str()));
  EXPECT_EQ(320u, ConsolePrint(Text.c_str()));
  ASSERT_EQ(2u, Fw.Outputs.size());
  EXPECT_EQ(Text.substr(0, 320), Fw.Outputs[0]);
  EXPECT_EQ(Text.substr(0, 320), Fw.Outputs[1]);
}

TEST_F(ConsolePrintTest, WithoutConOutNothingIsWrittenAndTheCountStays) {
  Fw.RemoveConOut();
  EXPECT_EQ(3u, ConsolePrint(u"abc"));
  EXPECT_TRUE(Fw.Outputs.empty());
}

// Unlike a missing ConOut, which leaves the count at 3, an output error turns it into 0.
TEST_F(ConsolePrintTest, FailingOutputStringGivesZero) {
  Fw.OutputStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(0u, ConsolePrint(u"abc"));
  EXPECT_TRUE(Fw.Outputs.empty());
}

TEST_F(ConsolePrintTest, NoBufferOrNoFormatPrintsNothing) {
  Fw.FailAllocation(1);
  EXPECT_EQ(0u, ConsolePrint(u"abc"));
  EXPECT_EQ(0u, ConsolePrint(nullptr));
  EXPECT_TRUE(Fw.Outputs.empty());
}

// A text output that notes what the pool holds while it is being written to.
struct RecordingOutput {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  std::vector<rig::Allocation> LiveDuringOutput;
  std::u16string Text;

  // OutputString finds its object through Current, so two of these must not exist at once.
  RecordingOutput() {
    Protocol.OutputString = OutputString;
    Current = this;
  }
  ~RecordingOutput() { Current = nullptr; }
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
    EXPECT_EQ(&Current->Protocol, This);
    Current->LiveDuringOutput = rig::Current().LiveAllocations();
    Current->Text = String;
    return EFI_WARN_UNKNOWN_GLYPH;  // a warning is not a failure
  }
  static RecordingOutput *Current;
};
RecordingOutput *RecordingOutput::Current = nullptr;

// 642 bytes are 321 CHAR16: 320 characters and the terminator.
TEST_F(ConsolePrintTest, PrintsFromA642BytePoolBufferOfItsOwn) {
  RecordingOutput Output;
  EXPECT_EQ(4u, PrintToWith(&Output.Protocol, u"%c%d", u'#', 123));
  EXPECT_EQ(u"#123", Output.Text);
  ASSERT_EQ(1u, Output.LiveDuringOutput.size());
  EXPECT_EQ(642u, Output.LiveDuringOutput[0].Size);
  EXPECT_EQ(EfiBootServicesData, Output.LiveDuringOutput[0].Type);
}

// The 0xEEEE units past the end would show an overrun; the terminator lands at index 320.
TEST(FormatPrintBuffer, NeverWritesPastThe321stCharacter) {
  CHAR16 Buffer[PRINT_BUFFER_CHARS + 8];
  for (CHAR16 &Unit : Buffer) Unit = 0xEEEE;
  const std::u16string Text(400, u'x');
  EXPECT_EQ(320u, FormatPrintWith(Buffer, u"%s", Text.c_str()));
  EXPECT_EQ(Text.substr(0, 320), std::u16string(Buffer, 320));
  EXPECT_EQ(0, Buffer[320]);
  for (UINTN Index = PRINT_BUFFER_CHARS; Index < PRINT_BUFFER_CHARS + 8; ++Index)
    EXPECT_EQ(0xEEEE, Buffer[Index]) << Index;

  EXPECT_EQ(5u, FormatPrintWith(Buffer, u"%x\n", 0xABC));
  EXPECT_EQ(std::u16string(u"ABC\r\n"), std::u16string(Buffer));
}

// Flags 0 selects narrow format and output. %3a pads "ok" to three characters, so the count is 4 +
// 1 + 3 = 8.
TEST(FormatToBufferVariadic, PassesItsArgumentsThrough) {
  CHAR8 Buffer[16];
  EXPECT_EQ(8u, FormatToBufferVariadic(Buffer, sizeof Buffer, 0, "%04x-%3a", 0xBEEF, "ok"));
  EXPECT_EQ(std::string("BEEF- ok"), std::string(Buffer));
}

}  // namespace
