// Which allocations of a good run to fail in turn, for the whole-run tests
// of the backup utility.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// All of them, except that a size asked for again and again (the read
// buffer of each block compared, the buffer of each dot printed) is failed
// at its first and last only; failing each of those thousands would say
// nothing more. Numbered from 1, as HostFirmware::FailAllocation takes them.
inline std::vector<size_t> AllocationsToFail(const std::vector<size_t> &Sizes) {
  constexpr size_t REPEATED = 64;
  std::vector<size_t> Picked;
  for (size_t Index = 0; Index < Sizes.size(); ++Index) {
    const size_t Size = Sizes[Index];
    const auto First = std::find(Sizes.begin(), Sizes.end(), Size) - Sizes.begin();
    const auto Last = Sizes.rend() - std::find(Sizes.rbegin(), Sizes.rend(), Size) - 1;
    const auto Times = std::count(Sizes.begin(), Sizes.end(), Size);
    if (Times <= static_cast<long>(REPEATED) || Index == static_cast<size_t>(First) ||
        Index == static_cast<size_t>(Last))
      Picked.push_back(Index + 1);
  }
  return Picked;
}
