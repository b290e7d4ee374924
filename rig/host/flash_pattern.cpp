#include "rig/host/flash_pattern.h"

namespace rig {

std::vector<UINT8> FlashPattern(UINT32 Seed, size_t Size) {
  std::vector<UINT8> Bytes(Size);
  UINT32 State = Seed;
  for (UINT8 &Byte : Bytes) {
    State = State * 1103515245u + 12345u;
    Byte = static_cast<UINT8>(State >> 16);
  }
  return Bytes;
}

std::vector<UINT8> WithBlocksChanged(std::vector<UINT8> Bytes, const std::vector<size_t> &Blocks,
                                     UINT8 Xor) {
  constexpr size_t BLOCK = 0x1000;
  for (size_t Block : Blocks)
    for (size_t At = Block * BLOCK; At < (Block + 1) * BLOCK; ++At) Bytes[At] ^= Xor;
  return Bytes;
}

}  // namespace rig
