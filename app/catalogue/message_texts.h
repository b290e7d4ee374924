// The updater's texts, English and French, one row per message identifier;
// the texts the companion backup utility prints too are the shared ones.
#pragma once

#include "app/catalogue/message_catalogue.h"
#include "strings/shared_texts.h"

// The leading \r in STR_SHUTDOWN_COUNTDOWN takes the cursor back to the line's start, so each
// second overprints the one before. STR_UPDATE_FAILED and STR_MANUAL_RESET open with \r\n because
// progress dots or the countdown may have left the cursor mid-line. The %d takes the 32-bit
// seconds PowerOff passes, so a translation must keep the same argument.
inline constexpr CatalogueText MessageTexts[] = {
    SharedRow(STR_LANGUAGE_NAME, TEXT_LANGUAGE_NAME),
    {STR_BANNER, u"Tavrel(R) Pellix Firmware Update Utility for the Tavrel(R) Corvina 3\r\n",
     nullptr},
    SharedRow(STR_COPYRIGHT, TEXT_COPYRIGHT),
    SharedRow(STR_VERSION, TEXT_VERSION),
    SharedRow(STR_ZERO_LENGTH_ARGUMENT, TEXT_ZERO_LENGTH_ARGUMENT),
    {STR_INVALID_MAC_ADDRESS, u"Invalid MAC address.\r\n", nullptr},
    SharedRow(STR_READING_FILE, TEXT_READING_FILE),
    SharedRow(STR_READ_FILE_FAILED, TEXT_READ_FILE_FAILED),
    SharedRow(STR_WRONG_FILE_SIZE, TEXT_WRONG_FILE_SIZE),
    {STR_UPDATE_SUCCESSFUL, u"Update successful\r\n", u"Met à jour prospère\r\n"},
    {STR_UPDATE_FAILED,
     u"\r\nUpdate failed.  Please make sure the flash is not write protected.\r\n", nullptr},
    {STR_SHUTDOWN_COUNTDOWN, u"\rShutdown system in %d seconds ...", nullptr},
    {STR_MANUAL_RESET, u"\r\nPls manually reset system ...\r\n",
     u"\r\nS'il vous plaît manuellement remet à l'état initial le système ...\r\n"},
    {STR_ALREADY_UP_TO_DATE, u"Already up to date\r\n", nullptr},
    SharedRow(STR_FILE_NOT_FOUND, TEXT_FILE_NOT_FOUND),
    SharedRow(STR_PATH_TOO_LONG, TEXT_PATH_TOO_LONG),
    {STR_UPDATING_FIRMWARE, u"\r\nUpdating Firmware.  This may take a few minutes.\r\n",
     nullptr},
    SharedRow(STR_SPI_NOT_FOUND, TEXT_SPI_NOT_FOUND),
    {STR_USAGE_1, u"Usage: Romwright [IMAGEFILE]\r\n", nullptr},
    {STR_USAGE_2, u"\r\n", nullptr},
    {STR_USAGE_3, u"   Programs the 8MB IMAGEFILE for the Quillet.\r\n", nullptr},
    {STR_USAGE_4, u" \r\n", nullptr},
    {STR_USAGE_5, u" \r\n", nullptr},
};

// Identifiers run from 1 to 23, so the row at index 1 must be STR_BANNER, which is 2. A message
// added at the end needs its enumerator, its row and CATALOGUE_LAST_ID changed together.
static_assert(catalogue_builder::RowsAreComplete(MessageTexts, CATALOGUE_LAST_ID),
              "one row per identifier, in order, each with English text");

