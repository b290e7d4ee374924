// Contents for the 8 MiB flash and its images in every test, sweep, fuzzer
// and benchmark: one pattern, and one way to change blocks of it.
#pragma once

#include <cstddef>
#include <vector>

#include "firmware/efi_types.h"

namespace rig {

// Size bytes, each the high byte of a step of a linear congruential
// generator started at Seed: no two blocks alike, and no byte that a run
// could mistake for erased flash in a row.
std::vector<UINT8> FlashPattern(UINT32 Seed, size_t Size = 0x800000);

// Bytes with every byte of each of the 4 KiB Blocks XORed with Xor, so that a
// block torn at any byte still differs from both its old and its new self.
std::vector<UINT8> WithBlocksChanged(std::vector<UINT8> Bytes, const std::vector<size_t> &Blocks,
                                     UINT8 Xor = 0x3C);

}  // namespace rig
