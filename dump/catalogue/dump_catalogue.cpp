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
     u"  (typical SPI NOR timings per 4KB: read %d ms, erase %d ms,\r\n"
     u"  program %d ms).\r\n",
     u"  (temps SPI NOR typiques par 4KB : lecture %d ms, effacement %d ms,\r\n"
     u"  programmation %d ms).\r\n"},
    {STR_DUMP_NOTHING_DIFFERS, u"The flash already equals the image outside the top block.\r\n",
     u"La flash est déjà égale à l'image hors du bloc supérieur.\r\n"},
    {STR_DUMP_TOP_BLOCK_DIFFERS,
     u"The image's top block differs from the flash's; an update leaves it as it is.\r\n",
     u"Le bloc supérieur de l'image diffère de celui de la flash ; il reste tel quel.\r\n"},
    {STR_DUMP_TOP_BLOCK_EQUAL, u"The image's top block equals the flash's.\r\n",
     u"Le bloc supérieur de l'image est égal à celui de la flash.\r\n"},
    {STR_DUMP_USAGE_CHECK,
     u"       Romdump -s IMAGEFILE   backs this board up once, then says whether an\r\n"
     u"                              update to IMAGEFILE is safe\r\n",
     u"        Romdump -s IMAGEFILE  sauvegarde la carte une fois, puis dit si la\r\n"
     u"                              mise à jour vers IMAGEFILE est sûre\r\n"},
    {STR_DUMP_USAGE_IDENTITY,
     u"       Romdump -i             shows this board's identity and its backup's name\r\n",
     u"        Romdump -i            montre l'identité de la carte et sa sauvegarde\r\n"},
    {STR_DUMP_USAGE_CHECK_STATUS,
     u"Romdump -s exits with 0 when already updated, 5 when the update may go on,\r\n"
     u"another status when it must not.\r\n",
     u"Romdump -s rend 0 si la flash est à jour, 5 si la mise à jour peut se faire,\r\n"
     u"un autre statut sinon.\r\n"},
    {STR_DUMP_BOARD_SERIAL, u"Board: serial number %s\r\n", u"Carte : numéro de série %s\r\n"},
    {STR_DUMP_BOARD_UUID, u"Board: UUID %s\r\n", u"Carte : UUID %s\r\n"},
    {STR_DUMP_BOARD_BACKUP, u"Its backup: %s\r\n", u"Sa sauvegarde : %s\r\n"},
    {STR_DUMP_NO_IDENTITY,
     u"This board has no usable serial number or UUID: its backup is %s.\r\n",
     u"Cette carte n'a ni numéro de série ni UUID utilisable : sa sauvegarde\r\n"
     u"est %s.\r\n"},
    {STR_DUMP_FIRST_MEETING, u"No backup of this board yet: it is backed up first.\r\n",
     u"Pas encore de sauvegarde de cette carte : elle est sauvegardée d'abord.\r\n"},
    {STR_DUMP_RENAME_FAILED, u"Unable to give %s its backup's name: %r\r\n",
     u"Impossible de donner à %s le nom de la sauvegarde : %r\r\n"},
    {STR_DUMP_BACKUP_KEPT, u"The verified backup is now %s.\r\n",
     u"La sauvegarde vérifiée est désormais %s.\r\n"},
    {STR_DUMP_BACKUP_FOUND, u"Backup %s found; it is left as it is.\r\n",
     u"Sauvegarde %s trouvée ; elle reste telle quelle.\r\n"},
    {STR_DUMP_BACKUP_UNREADABLE, u"Unable to read the backup %s: %r\r\n",
     u"Impossible de lire la sauvegarde %s : %r\r\n"},
    {STR_DUMP_BACKUP_WRONG_SIZE, u"The backup %s is not 8MB; it is left as it is.\r\n",
     u"La sauvegarde %s ne fait pas 8MB ; elle reste telle quelle.\r\n"},
    {STR_DUMP_COMPARING_BOTH, u"\r\nComparing the flash with the backup and the image.\r\n",
     u"\r\nComparaison de la flash avec la sauvegarde et l'image.\r\n"},
    {STR_DUMP_FOUND_UPDATED,
     u"The flash already equals the image outside the top block: nothing to do.\r\n",
     u"La flash est déjà égale à l'image hors du bloc supérieur : rien à faire.\r\n"},
    {STR_DUMP_FOUND_NOT_YET,
     u"The flash equals this board's backup: the update may go on (%d blocks).\r\n",
     u"La flash est égale à la sauvegarde : la mise à jour peut se faire (%d blocs).\r\n"},
    {STR_DUMP_FOUND_CUT_SHORT,
     u"An update of this board was cut short: the update may go on and finish it\r\n"
     u"(%d blocks).\r\n",
     u"Une mise à jour de cette carte a été interrompue : elle peut reprendre et\r\n"
     u"s'achever (%d blocs).\r\n"},
    {STR_DUMP_FOUND_UNKNOWN,
     u"The flash is neither this board's backup nor the image, nor an update of the\r\n"
     u"one to the other cut short: %d blocks differ from the image, %d from the\r\n"
     u"backup.\r\n",
     u"La flash n'est ni la sauvegarde de cette carte, ni l'image, ni une mise à jour\r\n"
     u"interrompue de l'une vers l'autre : %d blocs diffèrent de l'image, %d de la\r\n"
     u"sauvegarde.\r\n"},
    {STR_DUMP_UNKNOWN_ADVICE,
     u"Stopped: nothing was written and the backup is kept. Check that the image is\r\n"
     u"the one for this board (Romdump -c IMAGEFILE lists the blocks that differ)\r\n"
     u"and ask for help before you update it.\r\n",
     u"Arrêt : rien n'a été écrit et la sauvegarde est gardée. Vérifiez que l'image\r\n"
     u"est celle de cette carte (Romdump -c IMAGEFILE liste les blocs qui\r\n"
     u"diffèrent) et demandez de l'aide avant de la mettre à jour.\r\n"},
    {STR_DUMP_LOG_FAILED, u"The log %s could not be written: %r\r\n",
     u"Le journal %s n'a pas pu être écrit : %r\r\n"},
    {STR_DUMP_IMAGE_HASH,
     u"Image SHA-256: %a\r\n",
     u"SHA-256 de l'image : %a\r\n"},
    {STR_DUMP_MANIFEST_MATCHES,
     u"The image is the one the stick was made with (manifest %s).\r\n",
     u"L'image est celle avec laquelle la clé a été faite\r\n"
     u"(manifeste %s).\r\n"},
    {STR_DUMP_MANIFEST_DIFFERS,
     u"The image %s is not the one the stick was made with:\r\n"
     u"its size or SHA-256 differs from the manifest romwright.sha256 beside it.\r\n",
     u"L'image %s n'est pas celle avec laquelle la clé a été faite :\r\n"
     u"sa taille ou son SHA-256 diffère du manifeste romwright.sha256 à côté d'elle.\r\n"},
    {STR_DUMP_MANIFEST_MISSING,
     u"This stick was made by make stick (romwright-stick.id is there), but its\r\n"
     u"manifest %s is missing.\r\n",
     u"Cette clé a été faite par make stick (romwright-stick.id est là), mais son\r\n"
     u"manifeste %s manque.\r\n"},
    {STR_DUMP_MANIFEST_UNREADABLE,
     u"Unable to read the stick's manifest %s: %r\r\n",
     u"Impossible de lire le manifeste de la clé %s : %r\r\n"},
    {STR_DUMP_MANIFEST_REFUSED,
     u"The stick's manifest %s is not as make stick writes it\r\n"
     u"(line %d).\r\n",
     u"Le manifeste de la clé %s n'est pas tel que\r\n"
     u"make stick l'écrit (ligne %d).\r\n"},
    {STR_DUMP_REBUILD_ADVICE,
     u"Stopped: nothing was written and no backup made. Make the stick again\r\n"
     u"(make stick) and run it again.\r\n",
     u"Arrêt : rien n'a été écrit ni sauvegardé. Refaites la clé (make stick)\r\n"
     u"et relancez.\r\n"},
    {STR_DUMP_BOARD_PRODUCT,
     u"Board model: %a (SMBIOS system product name)\r\n",
     u"Modèle de carte : %a (nom de produit SMBIOS du système)\r\n"},
    {STR_DUMP_BOARD_BASEBOARD,
     u"Board model: %a (SMBIOS baseboard product)\r\n",
     u"Modèle de carte : %a (produit SMBIOS de la carte mère)\r\n"},
    {STR_DUMP_NO_PRODUCT,
     u"This board's SMBIOS gives no product name.\r\n",
     u"Le SMBIOS de cette carte ne donne aucun nom de produit.\r\n"},
    {STR_DUMP_MODEL_MATCHES,
     u"The image is meant for this board's model (%a).\r\n",
     u"L'image est faite pour le modèle de cette carte (%a).\r\n"},
    {STR_DUMP_MODEL_NOT_LISTED,
     u"This board says it is \"%a\" (baseboard \"%a\"): no model of this stick.\r\n",
     u"La carte se dit \"%a\" (carte mère \"%a\") : aucun modèle de cette clé.\r\n"},
    {STR_DUMP_MODEL_UNKNOWN,
     u"This board's SMBIOS gives no product name: no model of this stick.\r\n",
     u"Le SMBIOS de la carte ne donne aucun nom de produit : aucun modèle de la clé.\r\n"},
    {STR_DUMP_MODEL_ADVICE,
     u"Stopped: nothing was written and no backup made. Use the stick made for this\r\n"
     u"board's model, or one made without BOARD= if the image is right for it.\r\n",
     u"Arrêt : rien n'a été écrit ni sauvegardé. Prenez la clé faite pour ce\r\n"
     u"modèle, ou une clé faite sans BOARD= si l'image lui convient.\r\n"},
    {STR_DUMP_STICK_CHANGED,
     u"Stopped: the stick was changed after it was made; rebuild it with make stick.\r\n",
     u"Arrêt : la clé a été changée après sa fabrication ; refaites-la (make stick).\r\n"},
    {STR_DUMP_SEAL_DAMAGED,
     u"The manifest sealed in this Romdump.efi is damaged: rebuild the stick.\r\n",
     u"Le manifeste scellé dans ce Romdump.efi est abîmé : refaites la clé.\r\n"},
    {STR_DUMP_SEALED_MATCHES,
     u"The image is the one the stick was made with (the manifest sealed in this\r\n"
     u"Romdump.efi, which %s equals).\r\n",
     u"L'image est celle avec laquelle la clé a été faite (manifeste scellé dans\r\n"
     u"ce Romdump.efi, égal à %s).\r\n"},
    {STR_DUMP_SEALED_DIFFERS,
     u"The image %s is not the one the stick was made with:\r\n"
     u"its size or SHA-256 differs from the manifest sealed in this Romdump.efi.\r\n",
     u"L'image %s n'est pas celle avec laquelle la clé a été faite :\r\n"
     u"sa taille ou son SHA-256 diffère du manifeste scellé dans ce Romdump.efi.\r\n"},
    {STR_DUMP_SEAL_FILE_DIFFERS,
     u"%s is not the manifest sealed in this Romdump.efi:\r\n"
     u"the stick was changed.\r\n",
     u"%s n'est pas le manifeste scellé dans ce Romdump.efi :\r\n"
     u"la clé a été changée.\r\n"},
    {STR_DUMP_SEAL_NOT_ENFORCED,
     u"Secure Boot is off on this board: the stick's seal is not enforced here.\r\n",
     u"Secure Boot est inactif sur cette carte : le sceau de la clé n'y vaut rien.\r\n"},
    {STR_DUMP_SECURE_BOOT_ENFORCING,
     u"Secure Boot: enforcing (SecureBoot 1, SetupMode 0).\r\n",
     u"Secure Boot : appliqué (SecureBoot 1, SetupMode 0).\r\n"},
    {STR_DUMP_SECURE_BOOT_OFF,
     u"Secure Boot: not enforcing here.\r\n"
     u"  SecureBoot %a, SetupMode %a\r\n",
     u"Secure Boot : non appliqué ici.\r\n"
     u"  SecureBoot %a, SetupMode %a\r\n"},
    {STR_DUMP_SEALED_FOR,
     u"This Romdump.efi carries a sealed manifest, for the image %a.\r\n",
     u"Ce Romdump.efi porte un manifeste scellé, pour l'image %a.\r\n"},
    {STR_DUMP_SEALED_ALSO, u"  and for the image %a.\r\n", u"  et pour l'image %a.\r\n"},
    {STR_DUMP_NOT_SEALED,
     u"This Romdump.efi carries no sealed manifest: it checks the stick's file.\r\n",
     u"Ce Romdump.efi ne porte aucun manifeste scellé : il lit celui de la clé.\r\n"},
    {STR_DUMP_READS_DISAGREE,
     u"Two reads of the flash disagree in %d blocks: no backup is kept and nothing\r\n"
     u"was written. Check the board and run again.\r\n",
     u"Deux lectures de la flash diffèrent sur %d blocs : aucune sauvegarde n'est\r\n"
     u"gardée et rien n'a été écrit. Vérifiez la carte et recommencez.\r\n"},
    {STR_DUMP_RENAME_NOT_DONE,
     u"%s did not take its backup's name,\r\n"
     u"though the rename said so: stopped.\r\n",
     u"%s n'a pas pris le nom de la sauvegarde,\r\n"
     u"le renommage l'a dit : arrêt.\r\n"},
    {STR_DUMP_RENAME_LOOK_FAILED, u"Unable to look at %s after the rename: %r\r\n",
     u"Impossible d'examiner %s après le renommage : %r\r\n"},
    {STR_DUMP_RENAME_LOOK_ADVICE,
     u"The verified copy of the flash is on the stick, under the backup's name or\r\n"
     u"still under the temporary one: stopped. Run the check again to find it.\r\n",
     u"La copie vérifiée de la flash est sur la clé, sous le nom de la sauvegarde\r\n"
     u"ou encore sous le nom temporaire : arrêt. Relancez la vérification.\r\n"},
    {STR_DUMP_LEFTOVER_REPLACED,
     u"%s, from an earlier run, equals the flash: it is replaced.\r\n",
     u"%s, d'une exécution précédente, est égal\r\n"
     u"à la flash : il est remplacé.\r\n"},
    {STR_DUMP_LEFTOVER_KEPT,
     u"%s, from an earlier run, is not this flash: it is kept.\r\n",
     u"%s, d'une exécution précédente, n'est pas\r\n"
     u"cette flash : il est gardé.\r\n"},
    {STR_DUMP_LEFTOVER_ADVICE,
     u"It may be the only backup of a board: move it away, then run again.\r\n",
     u"Il peut être la seule sauvegarde d'une carte : déplacez-le, puis recommencez.\r\n"},
    {STR_DUMP_IMAGE_NAMED_LIKE_CHECK,
     u"The image %s is named like one of the check's own files:\r\n"
     u"rename it.\r\n",
     u"L'image %s porte le nom d'un fichier de la vérification :\r\n"
     u"renommez-la.\r\n"},
    {STR_DUMP_USAGE_PATHS,
     u"FILE and IMAGEFILE are paths of at most 128 characters.\r\n",
     u"FICHIER et IMAGEFILE sont des chemins de 128 caractères au plus.\r\n"},
    {STR_DUMP_USAGE_FAILURE,
     u"       Romdump -u STATUS IMAGEFILE\r\n"
     u"                              logs that the update to IMAGEFILE returned\r\n"
     u"                              STATUS (the shell's status after it)\r\n",
     u"        Romdump -u STATUT IMAGEFILE\r\n"
     u"                              note au journal que la mise à jour vers\r\n"
     u"                              IMAGEFILE a rendu STATUT (le statut du shell)\r\n"},
    {STR_DUMP_STATUS_REFUSED,
     u"%s is not a status as the shell shows one (0x80000007, 80000007).\r\n",
     u"%s n'est pas un statut tel que le shell le montre\r\n"
     u"(0x80000007, 80000007).\r\n"},
    {STR_DUMP_NOT_A_FAILURE, u"The status 0 is no failure of the update: nothing is recorded.\r\n",
     u"Le statut 0 n'est pas un échec de la mise à jour : rien n'est noté.\r\n"},
    {STR_DUMP_FAILURE_RECORDED, u"The update's failure (status 0x%08X) is recorded in %s.\r\n",
     u"L'échec de la mise à jour (statut 0x%08X) est noté dans %s.\r\n"},
    {STR_DUMP_STICK_MODELS, u"This stick is for %a.\r\n", u"Cette clé est pour %a.\r\n"},
    {STR_DUMP_STICK_MODELS_MORE, u"This stick is for %a and %d more (README.txt lists them).\r\n",
     u"Cette clé est pour %a et %d autres (README.txt les liste).\r\n"},
    {STR_DUMP_MODEL_OTHER_IMAGE,
     u"This image is not for this board's model, \"%a\":\r\n"
     u"on this stick, its image is %a.\r\n",
     u"Cette image n'est pas pour le modèle de cette carte, \"%a\" :\r\n"
     u"sur cette clé, son image est %a.\r\n"},
    {STR_DUMP_MODEL_OTHER_ADVICE,
     u"Stopped: nothing was written and no backup made. Check it with its image:\r\n"
     u"Romdump.efi -s %a (startup.nsh tries each image in turn).\r\n",
     u"Arrêt : rien n'a été écrit ni sauvegardé. Vérifiez-la avec son image :\r\n"
     u"Romdump.efi -s %a (startup.nsh essaie chaque image à son tour).\r\n"},
    {STR_DUMP_FIRMWARE, u"Firmware: %s %s, %s\r\n", u"Micrologiciel : %s %s, %s\r\n"},
    {STR_DUMP_NOT_GIVEN, u"(not given)", u"(non donné)"},
    {STR_DUMP_NO_FIRMWARE, u"This board's SMBIOS gives no firmware vendor, version or date.\r\n",
     u"Le SMBIOS de la carte ne donne ni fabricant, ni version, ni date du BIOS.\r\n"},
};

// Stops the build when the rows do not match the identifiers, so a new message needs its row at
// the same place in the order as its identifier, and DUMP_CATALOGUE_LAST_ID has to follow when
// that identifier is the last. The order is that of the identifiers, not of the screen:
// STR_DUMP_USAGE_CHECK stands after the texts of the compare, although USAGE_LINES in
// dump_sequence.cpp puts it third. The condition asks for English text and does not mention
// placeholders, so a maintainer matches those by hand, between the two languages and with the
// arguments of the call.
static_assert(catalogue_builder::RowsAreComplete(DumpTexts, DUMP_CATALOGUE_LAST_ID),
              "one row per identifier, in order, each with English text");

}  // namespace

// A const object at namespace scope is private to its file unless it is declared extern; here that
// gives the pointer the external linkage dump_sequence.cpp needs to store &DumpCatalogue in its
// constexpr ROMDUMP record. The pointer is itself const, so it cannot be moved to another
// catalogue at run time, and the bytes are read-only through it. DumpTexts can be a template
// argument because it is an array with static storage. As it lies in the unnamed namespace, this
// instantiation of BuiltCatalogue belongs to this file alone and cannot clash with one made from
// another file's table of the same name.
extern const UINT8 *const DumpCatalogue = BuiltCatalogue<DumpTexts>::Image.Bytes;
