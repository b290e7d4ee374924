// The updater's texts, English and French, one row per message identifier.
// The companion backup utility takes the texts both print from here, so
// that they read exactly alike.
#pragma once

#include "app/catalogue/message_catalogue.h"
#include "strings/catalogue_builder.h"

inline constexpr CatalogueText MessageTexts[] = {
    {STR_LANGUAGE_NAME, u"English", u"Français"},
    {STR_BANNER, u"Tavrel(R) Pellix Firmware Update Utility for the Tavrel(R) Corvina 3\r\n",
     nullptr},
    {STR_COPYRIGHT, u"Copyright (C) 2024-2026 Tavrel Corporation. All rights reserved.\r\n",
     u"Copyright (C) 2024-2026 Tavrel Corporation. Tous droits réservés.\r\n"},
    {STR_VERSION, u"Version 0.61\r\n", nullptr},
    {STR_ZERO_LENGTH_ARGUMENT, u"Argument with zero length is not allowed\r\n",
     u"L'argument avec zéro longueur n'est pas permis\r\n"},
    {STR_INVALID_MAC_ADDRESS, u"Invalid MAC address.\r\n", nullptr},
    {STR_READING_FILE, u"\r\nReading file %s\r\n", nullptr},
    {STR_READ_FILE_FAILED, u"Unable to read file %s\r\n", nullptr},
    {STR_WRONG_FILE_SIZE, u"File size should be 16MB\r\n", u"Doit être 16 MB\r\n"},
    {STR_UPDATE_SUCCESSFUL, u"Update successful\r\n", u"Met à jour prospère\r\n"},
    {STR_UPDATE_FAILED,
     u"\r\nUpdate failed.  Please make sure the flash is not write protected.\r\n", nullptr},
    {STR_SHUTDOWN_COUNTDOWN, u"\rShutdown system in %d seconds ...", nullptr},
    {STR_MANUAL_RESET, u"\r\nPls manually reset system ...\r\n",
     u"\r\nS'il vous plaît manuellement remet à l'état initial le système ...\r\n"},
    {STR_ALREADY_UP_TO_DATE, u"Already up to date\r\n", nullptr},
    {STR_FILE_NOT_FOUND, u"File %s not found.\r\n", nullptr},
    {STR_PATH_TOO_LONG, u"File path/name too long.\r\n", nullptr},
    {STR_UPDATING_FIRMWARE, u"\r\nUpdating Firmware.  This may take a few minutes.\r\n",
     nullptr},
    {STR_SPI_NOT_FOUND, u"\r\nSPI Protocol is not found.\r\n", nullptr},
    {STR_USAGE_1, u"Usage: Romwright [IMAGEFILE]\r\n", nullptr},
    {STR_USAGE_2, u"\r\n", nullptr},
    {STR_USAGE_3, u"   Programs the 8MB IMAGEFILE for the Quillet.\r\n", nullptr},
    {STR_USAGE_4, u" \r\n", nullptr},
    {STR_USAGE_5, u" \r\n", nullptr},
};

static_assert(catalogue_builder::RowsAreComplete(MessageTexts, CATALOGUE_LAST_ID),
              "one row per identifier, in order, each with English text");

// The row of an identifier, both languages, under another product's identifier.
constexpr CatalogueText SharedMessageText(EFI_STRING_ID Id, EFI_STRING_ID UpdaterId) {
  return {Id, MessageTexts[UpdaterId - 1].English, MessageTexts[UpdaterId - 1].French};
}
