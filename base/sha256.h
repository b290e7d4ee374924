// SHA-256 (FIPS 180-4): the image on a stick is checked against the hash its
// manifest gives, and the log names each image and backup by its hash.
#pragma once

#include "firmware/efi_types.h"

constexpr UINTN SHA256_DIGEST_BYTES = 32;
constexpr UINTN SHA256_BLOCK_BYTES = 64;
// The digest as lowercase hex, as sha256sum writes it.
constexpr UINTN SHA256_HEX_CHARS = 2 * SHA256_DIGEST_BYTES;

struct Sha256Context {
  UINT32 State[8];
  UINT64 Bytes;                       // hashed so far
  UINT8 Pending[SHA256_BLOCK_BYTES];  // the start of a block not yet whole
};

VOID Sha256Start(Sha256Context *Context);
VOID Sha256Add(Sha256Context *Context, const VOID *Data, UINTN Size);
VOID Sha256Finish(Sha256Context *Context, UINT8 *Digest);

// The hash of Size bytes at Data in one call.
VOID Sha256Of(const VOID *Data, UINTN Size, UINT8 *Digest);

// Digits (2 * Bytes, at most SHA256_HEX_CHARS) lowercase hex digits of Digest
// and a terminator, in 8-bit or 16-bit text.
template <typename CharT>
VOID Sha256Hex(const UINT8 *Digest, UINTN Digits, CharT *Text) {
  constexpr char HEX[] = "0123456789abcdef";
  for (UINTN Index = 0; Index < Digits; ++Index) {
    const UINT8 Byte = Digest[Index / 2];
    Text[Index] = static_cast<CharT>(HEX[(Index % 2 == 0 ? Byte >> 4 : Byte) & 15]);
  }
  Text[Digits] = 0;
}
