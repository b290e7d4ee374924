// The texts both utilities print, English and French, kept once so that
// they read exactly alike. Each catalogue numbers them its own way and takes
// them as rows with SharedRow.
#pragma once

#include "strings/catalogue_builder.h"

struct SharedText {
  const CHAR16 *English;
  const CHAR16 *French;  // null: no French text
};

inline constexpr SharedText TEXT_LANGUAGE_NAME = {u"English", u"Français"};
inline constexpr SharedText TEXT_COPYRIGHT = {
    u"Copyright (C) 2024-2026 Tavrel Corporation. All rights reserved.\r\n",
    u"Copyright (C) 2024-2026 Tavrel Corporation. Tous droits réservés.\r\n"};
inline constexpr SharedText TEXT_VERSION = {u"Version 0.61\r\n", nullptr};
inline constexpr SharedText TEXT_ZERO_LENGTH_ARGUMENT = {
    u"Argument with zero length is not allowed\r\n",
    u"L'argument avec zéro longueur n'est pas permis\r\n"};
inline constexpr SharedText TEXT_READING_FILE = {u"\r\nReading file %s\r\n", nullptr};
inline constexpr SharedText TEXT_READ_FILE_FAILED = {u"Unable to read file %s\r\n", nullptr};
inline constexpr SharedText TEXT_WRONG_FILE_SIZE = {u"File size should be 16MB\r\n",
                                                    u"Doit être 16 MB\r\n"};
inline constexpr SharedText TEXT_FILE_NOT_FOUND = {u"File %s not found.\r\n", nullptr};
inline constexpr SharedText TEXT_PATH_TOO_LONG = {u"File path/name too long.\r\n", nullptr};
inline constexpr SharedText TEXT_SPI_NOT_FOUND = {u"\r\nSPI Protocol is not found.\r\n", nullptr};

// The row of a shared text under a catalogue's own identifier.
constexpr CatalogueText SharedRow(EFI_STRING_ID Id, const SharedText &Text) {
  return {Id, Text.English, Text.French};
}
