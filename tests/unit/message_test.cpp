/*
 * Follows a message from its identifier to the console: PrintMessage picks a language, fetches the
 * text with GetLocalizedString, fills in the arguments and writes the result once. MessageTest
 * registers the catalogue before each test, and the doubles record the GetString calls and the
 * console output. The language comes from PlatformLang where it can be used, otherwise from the
 * first language of the list. A failure must end in a count of zero or in the fallback language,
 * with no buffer left behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware/efi_globals.h"
#include "strings/message.h"
#include "tests/unit/strings_fixture.h"

namespace {

using strings_test::Bytes;
using strings_test::ExpectedMessage;
using strings_test::ExpectedMessages;
using strings_test::StringsTest;

const CHAR16 PATH[] = u"fs0:\\images\\board.bin";

// The text with its one directive, if any, filled as Print() fills it.
std::u16string Filled(std::u16string Text) {
  // Both directives are two characters long, which is the length replaced. A text without either
  // comes back unchanged.
  const size_t String = Text.find(u"%s");
  if (String != std::u16string::npos) Text.replace(String, 2, PATH);
  const size_t Number = Text.find(u"%d");
  if (Number != std::u16string::npos) Text.replace(Number, 2, u"5");
  return Text;
}

class MessageTest : public StringsTest {
 protected:
  EFI_HII_HANDLE Handle = nullptr;

  void SetUp() override {
    // The base set-up must run first, since registering needs the HII protocols in place. A null
    // handle stops the test here instead of failing later in a less obvious way.
    StringsTest::SetUp();
    Handle = RegisterCatalogue();
    ASSERT_NE(nullptr, Handle) << Hii.LastRefusal;
  }

  // Prints a message with the argument its directive asks for.
  UINTN Print(const ExpectedMessage &Message) {
    // The arguments are variadic, so their type must suit the directive: a pointer for %s, an int
    // for %d. The same values are used in Filled.
    const std::u16string Text = Message.English;
    if (Text.find(u"%s") != std::u16string::npos) return PrintMessage(Message.Id, Handle, PATH);
    if (Text.find(u"%d") != std::u16string::npos) return PrintMessage(Message.Id, Handle, 5);
    return PrintMessage(Message.Id, Handle);
  }
};

TEST_F(MessageTest, EveryMessagePrintsInEnglishWithoutPlatformLang) {
  for (const ExpectedMessage &Message : ExpectedMessages) {
    SCOPED_TRACE(Message.Id);
    Fw.Outputs.clear();
    const std::u16string Expected = Filled(Message.English);
    // The return value is the number of characters after filling, not the length of the stored
    // text.
    EXPECT_EQ(Expected.size(), Print(Message));
    ASSERT_EQ(1u, Fw.Outputs.size());
    EXPECT_EQ(Expected, Fw.Outputs[0]);
  }
  // With no variable set, the first language of the list is used.
  EXPECT_EQ("en-US", Hii.GetStringCalls.back().Language);
}

TEST_F(MessageTest, FrenchPrintsItsTextsAndNothingForTheSkippedOnes) {
  SetPlatformLang("fr-FR");
  for (const ExpectedMessage &Message : ExpectedMessages) {
    SCOPED_TRACE(Message.Id);
    Fw.Outputs.clear();
    const UINTN Count = Print(Message);
    // A null French text marks a message that the French package skips. The lookup still asks for
    // fr-FR, gets EFI_NOT_FOUND and prints nothing.
    if (Message.French == nullptr) {
      EXPECT_EQ(0u, Count);
      EXPECT_TRUE(Fw.Outputs.empty());
      // English is not tried instead.
      EXPECT_EQ("fr-FR", Hii.GetStringCalls.back().Language);
      EXPECT_EQ(EFI_NOT_FOUND, Hii.GetStringCalls.back().Status);
      continue;
    }
    // The French texts are compared as stored, without Filled, so one that gained a directive
    // would fail here.
    EXPECT_EQ(std::u16string(Message.French).size(), Count);
    ASSERT_EQ(1u, Fw.Outputs.size());
    EXPECT_EQ(Message.French, Fw.Outputs[0]);
  }
}

TEST_F(MessageTest, PlatformLangChoosesTheLanguage) {
  const struct {
    const char *Situation;
    std::vector<UINT8> Value;  // empty: the variable is absent
    const char *Language;
  } Cases[] = {
      {"absent", {}, "en-US"},
      {"fr-FR", Bytes("fr-FR"), "fr-FR"},
      {"fr", Bytes("fr"), "fr-FR"},
      {"fr-CA", Bytes("fr-CA"), "fr-FR"},
      {"en-US", Bytes("en-US"), "en-US"},
      {"German", Bytes("de-DE"), "en-US"},
      {"wrong case", Bytes("FR-FR"), "en-US"},
      {"empty", Bytes(""), "en-US"},
      {"fr-FR stored without its zero", Bytes("fr-FR", false), "fr-FR"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Situation);
    // An empty vector means no variable at all. Bytes("") is different: it holds one zero byte and
    // stores an empty string, which must also lead to English.
    if (Case.Value.empty())
      Fw.DeleteVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE);
    else
      Fw.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, Case.Value);
    Fw.Outputs.clear();
    PrintMessage(STR_COPYRIGHT, Handle);
    ASSERT_EQ(1u, Fw.Outputs.size());
    const bool French = std::string(Case.Language) == "fr-FR";
    // The message at index 2 has a text in both languages, so each row prints something and the
    // output itself shows the choice.
    EXPECT_EQ(French ? ExpectedMessages[2].French : ExpectedMessages[2].English, Fw.Outputs[0]);
    EXPECT_EQ(Case.Language, Hii.GetStringCalls.back().Language);
  }
}

TEST_F(MessageTest, TextIsFetchedWithTwoCallsIntoTheReportedSizeAndATerminator) {
  SetPlatformLang("fr-FR");
  CHAR16 *Text = GetLocalizedString(Handle, STR_UPDATE_SUCCESSFUL);
  ASSERT_NE(nullptr, Text);
  EXPECT_EQ(std::u16string(ExpectedMessages[9].French), Text);
  ASSERT_EQ(2u, Hii.GetStringCalls.size());
  EXPECT_EQ(0u, Hii.GetStringCalls[0].SizeIn);
  // Characters plus the terminator, two bytes each; this is what the size-only first call reports.
  const UINTN Bytes = (std::u16string(ExpectedMessages[9].French).size() + 1) * 2;
  EXPECT_EQ(Bytes, Hii.GetStringCalls[1].SizeIn);
  // Only the text is left; the language buffers went back.
  ASSERT_EQ(1u, Fw.LiveAllocationCount());
  // Two bytes more than reported leave room for an added zero character, in case the stored text
  // has none.
  EXPECT_EQ(Bytes + 2, Fw.LiveAllocations()[0].Size);
  gBootServices->FreePool(Text);
}

TEST_F(MessageTest, TextsWithoutTerminatorEndInsideTheirBuffer) {
  // With three bytes, 0x42 is half a character: it needs a zero high byte to read as "B", and a
  // whole zero character must still follow. A size of 0 is a valid empty text, not a failure, so
  // the result is not null.
  const struct {
    const char *Situation;
    UINTN Size;
    std::vector<UINT8> Written;
    const char16_t *Shown;
  } Cases[] = {
      {"two whole characters", 4, {0x41, 0x00, 0x42, 0x00}, u"AB"},
      {"an odd size", 3, {0x41, 0x00, 0x42}, u"AB"},
      {"nothing", 0, {}, u""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Situation);
    Hii.StringAnswer.Set(Case.Size, Case.Written);
    CHAR16 *Text = GetLocalizedString(Handle, STR_VERSION);
    ASSERT_NE(nullptr, Text);
    EXPECT_EQ(std::u16string(Case.Shown), Text);
    gBootServices->FreePool(Text);
    Fw.Outputs.clear();
    // Printing takes the same route, so the repaired text must also be safe to use as a format.
    EXPECT_EQ(std::u16string(Case.Shown).size(), PrintMessage(STR_VERSION, Handle));
  }
}

TEST_F(MessageTest, ArgumentsReachTheFormatInOrder) {
  // The carriage return counts as a character: 1 for it and 32 for the visible text give 33.
  EXPECT_EQ(33u, PrintMessage(STR_SHUTDOWN_COUNTDOWN, Handle, 5));
  ASSERT_EQ(1u, Fw.Outputs.size());
  EXPECT_EQ(u"\rShutdown system in 5 seconds ...", Fw.Outputs[0]);
}

TEST_F(MessageTest, LongOutputIsCutTo320Characters) {
  const std::u16string Path(400, u'p');
  // The text before the path has 15 characters, so 415 would be needed. The output keeps 305 of
  // the 400 path letters, and the count returned is that of the cut text.
  EXPECT_EQ(320u, PrintMessage(STR_READING_FILE, Handle, Path.c_str()));
  ASSERT_EQ(1u, Fw.Outputs.size());
  EXPECT_EQ((u"\r\nReading file " + Path).substr(0, 320), Fw.Outputs[0]);
}

TEST_F(MessageTest, WithoutConOutNothingIsWrittenAndTheCountReturned) {
  Fw.RemoveConOut();
  // A missing console is not treated as a failure: the text is still formatted and its full length
  // returned. An output call that fails gives 0 instead.
  EXPECT_EQ(std::u16string(ExpectedMessages[3].English).size(),
            PrintMessage(STR_VERSION, Handle));
  EXPECT_TRUE(Fw.Outputs.empty());
  EXPECT_EQ(0u, Fw.FreeNullCalls);  // both buffers were real and went back
}

TEST_F(MessageTest, FailedOutputCountsZero) {
  Fw.OutputStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(0u, PrintMessage(STR_VERSION, Handle));
}

TEST_F(MessageTest, AnyFailureOnTheWayPrintsNothing) {
  // French is requested so that a row showing the English text proves the fallback was taken.
  SetPlatformLang("fr-FR");
  // The numbers passed to FailAllocation follow the order of the work: language list, PlatformLang
  // value, chosen language, text, output buffer. Adding or moving an allocation in that path
  // shifts them. Losing PlatformLang costs just the preference, while losing any of the others
  // leaves nothing to print.
  const struct {
    const char *Situation;
    std::function<void()> Arrange;
    const char16_t *Shown;  // null: nothing
  } Cases[] = {
      {"no pool for the language list", [&] { Fw.FailAllocation(1); }, nullptr},
      // Without the platform's value the list's first language serves.
      {"no pool for PlatformLang", [&] { Fw.FailAllocation(2); }, ExpectedMessages[2].English},
      {"no pool for the chosen language", [&] { Fw.FailAllocation(3); }, nullptr},
      {"no pool for the text", [&] { Fw.FailAllocation(4); }, nullptr},
      {"no pool for the output", [&] { Fw.FailAllocation(5); }, nullptr},
      {"languages unreadable", [&] { Hii.GetLanguagesFailure.OnCall(1, EFI_DEVICE_ERROR); },
       nullptr},
      {"text size unreadable", [&] { Hii.GetStringFailure.OnCall(1, EFI_DEVICE_ERROR); }, nullptr},
      {"text unreadable", [&] { Hii.GetStringFailure.OnCall(2, EFI_DEVICE_ERROR); }, nullptr},
      {"PlatformLang unreadable", [&] { Fw.VariableStatus = EFI_DEVICE_ERROR; },
       ExpectedMessages[2].English},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Situation);
    Fw.Outputs.clear();
    Case.Arrange();
    const UINTN Count = PrintMessage(STR_COPYRIGHT, Handle);
    if (Case.Shown == nullptr) {
      EXPECT_EQ(0u, Count);
      EXPECT_TRUE(Fw.Outputs.empty());
    } else {
      ASSERT_EQ(1u, Fw.Outputs.size());
      EXPECT_EQ(Case.Shown, Fw.Outputs[0]);
    }
    // Whatever was allocated before the failing step must have been given back.
    EXPECT_EQ(0u, Fw.LiveAllocationCount());
    // Zero disarms the allocation failure; together with the status below it keeps one situation
    // from affecting the next.
    Fw.FailAllocation(0);
    Fw.VariableStatus = EFI_SUCCESS;
  }
}

TEST(PrintMessage, WithoutHiiProtocolsNothingIsShownAndNothingBreaks) {
  const struct {
    const char *Situation;
    bool StringAbsent, DatabaseAbsent;
  } Cases[] = {{"both absent", true, true},
               {"database absent", false, true},
               {"string protocol absent", true, false}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Situation);
    rig::HostFirmware Fw;
    rig::HiiDouble Hii;
    if (Case.StringAbsent) Fw.FailLocate(EFI_HII_STRING_PROTOCOL_GUID, EFI_NOT_FOUND);
    if (Case.DatabaseAbsent) Fw.FailLocate(EFI_HII_DATABASE_PROTOCOL_GUID, EFI_NOT_FOUND);
    LocateHiiProtocols();
    // Registration needs the database alone. Without the string protocol it still returns a real
    // handle, but the text cannot be fetched through it.
    const EFI_HII_HANDLE Handle = RegisterStringPackages(&strings_test::TEST_LIST_GUID, nullptr,
                                                         MessageCatalogue, nullptr);
    EXPECT_EQ(Case.DatabaseAbsent, Handle == nullptr);
    // A text appears only with both protocols. Each row lacks at least one, so the expected count
    // is 0 and the console stays empty.
    const bool Shown = !Case.StringAbsent && !Case.DatabaseAbsent;
    EXPECT_EQ(Shown ? std::u16string(ExpectedMessages[1].English).size() : 0u,
              PrintMessage(STR_BANNER, Handle));
    EXPECT_EQ(Shown, !Fw.Outputs.empty());
    EXPECT_EQ(0u, Fw.LiveAllocationCount());
  }
}

}  // namespace
