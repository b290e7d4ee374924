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

namespace strings_test {

inline constexpr EFI_GUID TEST_LIST_GUID = {
    0x3C1D6A2E, 0x51F0, 0x4B7A, {0x9E, 0x21, 0x6D, 0x0C, 0x44, 0x8B, 0x73, 0x15}};

// The catalogue's texts as the product's messages must read; null where the
// French package has none.
struct ExpectedMessage {
  EFI_STRING_ID Id;
  const char16_t *English;
  const char16_t *French;
};

inline const ExpectedMessage ExpectedMessages[] = {
    {1, u"English", u"Fran\u00E7ais"},
    {2, u"Tavrel(R) Pellix Firmware Update Utility for the Tavrel(R) Corvina 3\r\n", nullptr},
    {3, u"Copyright (C) 2024-2026 Tavrel Corporation. All rights reserved.\r\n",
     u"Copyright (C) 2024-2026 Tavrel Corporation. Tous droits r\u00E9serv\u00E9s.\r\n"},
    {4, u"Version 0.61\r\n", nullptr},
    {5, u"Argument with zero length is not allowed\r\n",
     u"L'argument avec z\u00E9ro longueur n'est pas permis\r\n"},
    {6, u"Invalid MAC address.\r\n", nullptr},
    {7, u"\r\nReading file %s\r\n", nullptr},
    {8, u"Unable to read file %s\r\n", nullptr},
    {9, u"File size should be 16MB\r\n", u"Doit \u00EAtre 16 MB\r\n"},
    {10, u"Update successful\r\n", u"Met \u00E0 jour prosp\u00E8re\r\n"},
    {11, u"\r\nUpdate failed.  Please make sure the flash is not write protected.\r\n", nullptr},
    {12, u"\rShutdown system in %d seconds ...", nullptr},
    {13, u"\r\nPls manually reset system ...\r\n",
     u"\r\nS'il vous pla\u00EEt manuellement remet \u00E0 l'\u00E9tat initial le syst\u00E8me "
     u"...\r\n"},
    {14, u"Already up to date\r\n", nullptr},
    {15, u"File %s not found.\r\n", nullptr},
    {16, u"File path/name too long.\r\n", nullptr},
    {17, u"\r\nUpdating Firmware.  This may take a few minutes.\r\n", nullptr},
    {18, u"\r\nSPI Protocol is not found.\r\n", nullptr},
    {19, u"Usage: Romwright [IMAGEFILE]\r\n", nullptr},
    {20, u"\r\n", nullptr},
    {21, u"   Programs the 8MB IMAGEFILE for the Quillet.\r\n", nullptr},
    {22, u" \r\n", nullptr},
    {23, u" \r\n", nullptr},
};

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
