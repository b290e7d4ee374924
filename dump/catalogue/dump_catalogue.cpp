#include "dump/catalogue/dump_catalogue.h"

#include "strings/catalogue_builder.h"
#include "strings/shared_texts.h"

namespace {

constexpr CatalogueText DumpTexts[] = {
    SharedRow(STR_DUMP_LANGUAGE_NAME, TEXT_LANGUAGE_NAME),
    {STR_DUMP_BANNER, u"Tavrel(R) Pellix Flash Backup Utility for the Tavrel(R) Corvina 3\r\n",
     u"Sauvegarde de la flash Tavrel(R) Pellix pour le Tavrel(R) Corvina 3\r\n"},
    SharedRow(STR_DUMP_VERSION, TEXT_VERSION),
    SharedRow(STR_DUMP_COPYRIGHT, TEXT_COPYRIGHT),
    {STR_DUMP_USAGE_BACKUP,
     u"Usage: Romdump FILE           backs up the whole 8MB flash to a new FILE\r\n",
     u"Usage : Romdump FICHIER       sauvegarde toute la flash de 8MB dans FICHIER\r\n"},
    {STR_DUMP_USAGE_COMPARE,
     u"       Romdump -c IMAGEFILE   shows the blocks an update to IMAGEFILE rewrites\r\n",
     u"        Romdump -c IMAGEFILE  montre les blocs qu'une mise à jour réécrirait\r\n"},
    {STR_DUMP_USAGE_UPDATE,
     u"       Romwright IMAGEFILE    updates the flash; Romwright FILE restores it\r\n",
     u"        Romwright IMAGEFILE   met à jour ; Romwright FICHIER restaure la flash\r\n"},
    {STR_DUMP_USAGE_STATUS,
     u"Romdump -c exits with 0 when nothing differs, 5 when blocks differ.\r\n",
     u"Romdump -c rend 0 quand rien ne diffère, 5 quand des blocs diffèrent.\r\n"},
    SharedRow(STR_DUMP_ZERO_LENGTH_ARGUMENT, TEXT_ZERO_LENGTH_ARGUMENT),
    SharedRow(STR_DUMP_SPI_NOT_FOUND, TEXT_SPI_NOT_FOUND),
    SharedRow(STR_DUMP_FILE_NOT_FOUND, TEXT_FILE_NOT_FOUND),
    SharedRow(STR_DUMP_PATH_TOO_LONG, TEXT_PATH_TOO_LONG),
    SharedRow(STR_DUMP_READING_FILE, TEXT_READING_FILE),
    SharedRow(STR_DUMP_READ_FILE_FAILED, TEXT_READ_FILE_FAILED),
    SharedRow(STR_DUMP_WRONG_FILE_SIZE, TEXT_WRONG_FILE_SIZE),
    {STR_DUMP_READING_FLASH, u"\r\nReading the whole 8MB flash.\r\n",
     u"\r\nLecture de toute la flash de 8MB.\r\n"},
    {STR_DUMP_FLASH_READ_FAILED, u"Flash read failed at %08X: %r\r\n",
     u"La lecture de la flash a échoué à %08X : %r\r\n"},
    {STR_DUMP_NO_MEMORY, u"Not enough memory for the 8MB of the flash.\r\n",
     u"Pas assez de mémoire pour les 8MB de la flash.\r\n"},
    {STR_DUMP_FILE_EXISTS, u"File %s already exists; it is left as it is.\r\n",
     u"Le fichier %s existe déjà ; il reste tel quel.\r\n"},
    {STR_DUMP_WRITING_FILE, u"Writing file %s\r\n", u"Écriture du fichier %s\r\n"},
    {STR_DUMP_CREATE_FAILED, u"Unable to create file %s: %r\r\n",
     u"Impossible de créer le fichier %s : %r\r\n"},
    {STR_DUMP_WRITE_FAILED, u"Unable to write file %s: %r\r\n",
     u"Impossible d'écrire le fichier %s : %r\r\n"},
    {STR_DUMP_VERIFY_FAILED, u"File %s does not read back as the flash: %r\r\n",
     u"Le fichier %s ne se relit pas comme la flash : %r\r\n"},
    {STR_DUMP_PARTIAL_DELETED, u"The incomplete file %s was deleted.\r\n",
     u"Le fichier incomplet %s a été supprimé.\r\n"},
    {STR_DUMP_PARTIAL_KEPT, u"The incomplete file %s could not be deleted: delete it.\r\n",
     u"Le fichier incomplet %s n'a pas pu être supprimé : supprimez-le.\r\n"},
    {STR_DUMP_BACKUP_VERIFIED, u"Backup of the whole flash saved in %s and verified.\r\n",
     u"Sauvegarde de toute la flash enregistrée dans %s et vérifiée.\r\n"},
    {STR_DUMP_COMPARING, u"\r\nComparing the flash with the image.\r\n",
     u"\r\nComparaison de la flash avec l'image.\r\n"},
    {STR_DUMP_DIFFERING_BLOCKS, u"Blocks that differ, which an update would rewrite:\r\n",
     u"Blocs qui diffèrent, qu'une mise à jour réécrirait :\r\n"},
    {STR_DUMP_BLOCK_COUNT, u"An update would rewrite %d of the 2047 blocks of 4KB.\r\n",
     u"Une mise à jour réécrirait %d des 2047 blocs de 4KB.\r\n"},
    {STR_DUMP_UPDATE_TIME, u"It would take about %d.%03d s on the part\r\n",
     u"Elle prendrait environ %d,%03d s sur la flash\r\n"},
    {STR_DUMP_UPDATE_TIMINGS,
     u"  (typical SPI NOR timings per 4KB: read %d ms, erase %d ms, program %d ms).\r\n",
     u"  (temps SPI NOR typiques par 4KB : lecture %d ms, effacement %d ms,\r\n"
     u"  programmation %d ms).\r\n"},
    {STR_DUMP_NOTHING_DIFFERS, u"The flash already equals the image outside the top block.\r\n",
     u"La flash est déjà égale à l'image hors du bloc supérieur.\r\n"},
    {STR_DUMP_TOP_BLOCK_DIFFERS,
     u"The image's top block differs from the flash's; an update leaves it as it is.\r\n",
     u"Le bloc supérieur de l'image diffère de celui de la flash ; il reste tel quel.\r\n"},
    {STR_DUMP_TOP_BLOCK_EQUAL, u"The image's top block equals the flash's.\r\n",
     u"Le bloc supérieur de l'image est égal à celui de la flash.\r\n"},
};

static_assert(catalogue_builder::RowsAreComplete(DumpTexts, DUMP_CATALOGUE_LAST_ID),
              "one row per identifier, in order, each with English text");

}  // namespace

extern const UINT8 *const DumpCatalogue = BuiltCatalogue<DumpTexts>::Image.Bytes;
