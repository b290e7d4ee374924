// The message catalogue: the en-US and fr-FR string packages behind a total
// length word, as RegisterStringPackages takes them.
#pragma once

#include "firmware/efi_types.h"

enum : EFI_STRING_ID {
  STR_LANGUAGE_NAME = 1,
  STR_BANNER = 2,
  STR_COPYRIGHT = 3,
  STR_VERSION = 4,
  STR_ZERO_LENGTH_ARGUMENT = 5,
  STR_INVALID_MAC_ADDRESS = 6,
  STR_READING_FILE = 7,
  STR_READ_FILE_FAILED = 8,
  STR_WRONG_FILE_SIZE = 9,
  STR_UPDATE_SUCCESSFUL = 10,
  STR_UPDATE_FAILED = 11,
  STR_SHUTDOWN_COUNTDOWN = 12,
  STR_MANUAL_RESET = 13,
  STR_ALREADY_UP_TO_DATE = 14,
  STR_FILE_NOT_FOUND = 15,
  STR_PATH_TOO_LONG = 16,
  STR_UPDATING_FIRMWARE = 17,
  STR_SPI_NOT_FOUND = 18,
  STR_USAGE_1 = 19,
  STR_USAGE_2 = 20,
  STR_USAGE_3 = 21,
  STR_USAGE_4 = 22,
  STR_USAGE_5 = 23,
};

constexpr EFI_STRING_ID CATALOGUE_LAST_ID = STR_USAGE_5;

// The bytes are built from the message table (message_texts.h) when the
// program is compiled.
extern const UINT8 *const MessageCatalogue;
