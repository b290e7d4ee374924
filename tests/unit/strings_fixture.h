// Shared by the localised-strings tests: a firmware with the HII double
// installed and located, the catalogue's expected texts, and a pool check
// after every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/catalogue/message_catalogue.h"
#include "rig/host/hii_double.h"
#include "rig/host/host_firmware.h"
#include "strings/hii_registration.h"
#include "tests/texts/expected_texts.h"

namespace strings_test {

inline constexpr EFI_GUID TEST_LIST_GUID = {
    0x3C1D6A2E, 0x51F0, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0C, 0x44, 0x8B, 0x73, 0x15}};

// The catalogue's texts as the product's messages must read (the table of
// expected texts), in identifier order; French null where the French
// package has none.
struct ExpectedMessage {
  EFI_STRING_ID Id;
  const char16_t *English;
  const char16_t *French;
};

inline std::vector<ExpectedMessage> UpdaterMessages() {
  std::vector<ExpectedMessage> Messages;
  for (const expected::Message &Entry : expected::Table()) {
    if (Entry.Id == 0 || Entry.Language != "en") continue;
    const expected::Message *French = expected::Find(Entry.Name, "fr");
    Messages.push_back({static_cast<EFI_STRING_ID>(Entry.Id), Entry.Text.c_str(),
                        French != nullptr ? French->Text.c_str() : nullptr});
  }
  return Messages;
}

inline const std::vector<ExpectedMessage> ExpectedMessages = UpdaterMessages();

inline std::vector<UINT8> Bytes(const char *Text, bool Terminated = true) {
  std::vector<UINT8> Value(Text, Text + std::char_traits<char>::length(Text));
  if (Terminated) Value.push_back(0);
  return Value;
}

// A firmware whose HII protocols the product has located.
class StringsTest : public ::testing::Test {
 protected:
  rig::HostFirmware Fw;
  rig::HiiDouble Hii;

  void SetUp() override { LocateHiiProtocols(); }
  void TearDown() override {
    EXPECT_EQ(0u, Fw.LiveAllocationCount()) << "pool buffers left behind";
  }

  EFI_HII_HANDLE RegisterCatalogue() {
    return RegisterStringPackages(&TEST_LIST_GUID, nullptr, MessageCatalogue, nullptr);
  }
  void SetPlatformLang(const char *Language, bool Terminated = true) {
    Fw.SetVariable(u"PlatformLang", EFI_GLOBAL_VARIABLE, Bytes(Language, Terminated));
  }
};

}  // namespace strings_test
