/*
 * Builds the catalogue from the message table and exports its first byte's address.
 */
#include "app/catalogue/message_catalogue.h"

#include "app/catalogue/message_texts.h"

extern const UINT8 *const MessageCatalogue = BuiltCatalogue<MessageTexts>::Image.Bytes;
