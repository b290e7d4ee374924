#include "base/sha256.h"

#include "base/memory.h"

namespace {

constexpr UINT32 ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr UINT32 INITIAL_STATE[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr UINT32 Rotate(UINT32 Value, unsigned Count) {
  return Value >> Count | Value << (32 - Count);
}

// One load and a byte swap, where the bytes one by one take four of each.
UINT32 BigEndianWord(const UINT8 *Bytes) {
  UINT32 Word;
  __builtin_memcpy(&Word, Bytes, sizeof Word);
  return __builtin_bswap32(Word);
}

// The sums of rotations, each rotation applied to the partial sum (the same
// value, since rotation distributes over xor): on x86 that spares the copy
// of the input that each separate rotation takes.
constexpr UINT32 BigSigma0(UINT32 A) { return Rotate(Rotate(Rotate(A, 9) ^ A, 11) ^ A, 2); }
constexpr UINT32 BigSigma1(UINT32 E) { return Rotate(Rotate(Rotate(E, 14) ^ E, 5) ^ E, 6); }
constexpr UINT32 SmallSigma0(UINT32 X) { return Rotate(Rotate(X, 11) ^ X, 7) ^ X >> 3; }
constexpr UINT32 SmallSigma1(UINT32 X) { return Rotate(Rotate(X, 2) ^ X, 17) ^ X >> 10; }
static_assert(BigSigma0(0x12345678) ==
              (Rotate(0x12345678, 2) ^ Rotate(0x12345678, 13) ^ Rotate(0x12345678, 22)));
static_assert(BigSigma1(0x12345678) ==
              (Rotate(0x12345678, 6) ^ Rotate(0x12345678, 11) ^ Rotate(0x12345678, 25)));
static_assert(SmallSigma0(0x12345678) ==
              (Rotate(0x12345678, 7) ^ Rotate(0x12345678, 18) ^ 0x12345678 >> 3));
static_assert(SmallSigma1(0x12345678) ==
              (Rotate(0x12345678, 17) ^ Rotate(0x12345678, 19) ^ 0x12345678 >> 10));

// One round. The caller names the eight working variables in turn instead
// of moving each of them along every round, and the compiler unrolls eight
// rounds at a time with the names fixed: that saves about a fifth of the
// instructions of the plain loop, which matters on a 400 MHz board.
inline void Round(UINT32 A, UINT32 B, UINT32 C, UINT32 &D, UINT32 E, UINT32 F, UINT32 G, UINT32 &H,
                  UINT32 KW) {
  const UINT32 T1 = H + BigSigma1(E) + (G ^ (E & (F ^ G))) + KW;
  const UINT32 T2 = BigSigma0(A) + ((A & B) | (C & (A | B)));
  D += T1;
  H = T1 + T2;
}

// The schedule's word for round Index + 16, in its 16-word ring.
inline UINT32 NextWord(UINT32 *W, UINTN Index) {
  const UINT32 Early = W[(Index + 1) & 15];
  const UINT32 Late = W[(Index + 14) & 15];
  W[Index & 15] += SmallSigma0(Early) + W[(Index + 9) & 15] + SmallSigma1(Late);
  return W[Index & 15];
}

// Eight rounds from First, the schedule's words from Word(Index).
template <typename WordOf>
inline void EightRounds(UINT32 *S, UINTN First, WordOf Word) {
  Round(S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7], ROUND_CONSTANTS[First] + Word(First));
  Round(S[7], S[0], S[1], S[2], S[3], S[4], S[5], S[6],
        ROUND_CONSTANTS[First + 1] + Word(First + 1));
  Round(S[6], S[7], S[0], S[1], S[2], S[3], S[4], S[5],
        ROUND_CONSTANTS[First + 2] + Word(First + 2));
  Round(S[5], S[6], S[7], S[0], S[1], S[2], S[3], S[4],
        ROUND_CONSTANTS[First + 3] + Word(First + 3));
  Round(S[4], S[5], S[6], S[7], S[0], S[1], S[2], S[3],
        ROUND_CONSTANTS[First + 4] + Word(First + 4));
  Round(S[3], S[4], S[5], S[6], S[7], S[0], S[1], S[2],
        ROUND_CONSTANTS[First + 5] + Word(First + 5));
  Round(S[2], S[3], S[4], S[5], S[6], S[7], S[0], S[1],
        ROUND_CONSTANTS[First + 6] + Word(First + 6));
  Round(S[1], S[2], S[3], S[4], S[5], S[6], S[7], S[0],
        ROUND_CONSTANTS[First + 7] + Word(First + 7));
}

void CompressBlocks(UINT32 *State, const UINT8 *Data, UINTN Blocks) {
  for (; Blocks != 0; --Blocks, Data += SHA256_BLOCK_BYTES) {
    UINT32 W[16];
    for (UINTN Index = 0; Index < 16; ++Index) W[Index] = BigEndianWord(Data + 4 * Index);
    UINT32 S[8];
    CopyMemory(S, State, sizeof S);
    EightRounds(S, 0, [&W](UINTN Index) { return W[Index]; });
    EightRounds(S, 8, [&W](UINTN Index) { return W[Index]; });
    for (UINTN First = 16; First < 64; First += 8)
      EightRounds(S, First, [&W](UINTN Index) { return NextWord(W, Index); });
    for (UINTN Index = 0; Index < 8; ++Index) State[Index] += S[Index];
  }
}

}  // namespace

VOID Sha256Start(Sha256Context *Context) {
  CopyMemory(Context->State, INITIAL_STATE, sizeof INITIAL_STATE);
  Context->Bytes = 0;
}

VOID Sha256Add(Sha256Context *Context, const VOID *Data, UINTN Size) {
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  UINTN Pending = static_cast<UINTN>(Context->Bytes % SHA256_BLOCK_BYTES);
  Context->Bytes += Size;
  if (Pending != 0) {
    const UINTN Taken = Size < SHA256_BLOCK_BYTES - Pending ? Size : SHA256_BLOCK_BYTES - Pending;
    CopyMemory(Context->Pending + Pending, Bytes, Taken);
    Bytes += Taken;
    Size -= Taken;
    Pending += Taken;
    if (Pending < SHA256_BLOCK_BYTES) return;
    CompressBlocks(Context->State, Context->Pending, 1);
  }
  CompressBlocks(Context->State, Bytes, Size / SHA256_BLOCK_BYTES);
  CopyMemory(Context->Pending, Bytes + Size / SHA256_BLOCK_BYTES * SHA256_BLOCK_BYTES,
             Size % SHA256_BLOCK_BYTES);
}

VOID Sha256Finish(Sha256Context *Context, UINT8 *Digest) {
  const UINT64 Bits = Context->Bytes * 8;
  // 0x80, zeros to 56 bytes into a block, then the length in bits.
  UINT8 Padding[SHA256_BLOCK_BYTES + 8] = {0x80};
  const UINTN Pending = static_cast<UINTN>(Context->Bytes % SHA256_BLOCK_BYTES);
  const UINTN Zeros = (Pending < 56 ? 56 : 120) - Pending;
  for (UINTN Index = 0; Index < 8; ++Index)
    Padding[Zeros + Index] = static_cast<UINT8>(Bits >> (56 - 8 * Index));
  Sha256Add(Context, Padding, Zeros + 8);
  for (UINTN Index = 0; Index < SHA256_DIGEST_BYTES; ++Index)
    Digest[Index] = static_cast<UINT8>(Context->State[Index / 4] >> (24 - 8 * (Index % 4)));
}

VOID Sha256Of(const VOID *Data, UINTN Size, UINT8 *Digest) {
  Sha256Context Context;
  Sha256Start(&Context);
  Sha256Add(&Context, Data, Size);
  Sha256Finish(&Context, Digest);
}
