// SelectBestLanguage in both modes on any supported list and candidates,
// each in a buffer of its exact size: the answer is null or a whole entry
// of the list in a pool buffer of its own, and nothing is left in the pool.
//
// Input: a mode byte (bit 0: three-letter codes; bits 1-2: how many
// candidates, 0 to 3), then the list and the candidates, each ended by a
// zero byte.
#include <cstring>
#include <vector>

#include "base/text.h"
#include "firmware/efi_globals.h"
#include "strings/language.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const uint8_t Mode = In.Byte();
  const BOOLEAN ThreeLetter = (Mode & 1) != 0 ? TRUE : FALSE;
  const size_t Given = (Mode >> 1) & 3;
  const std::vector<CHAR8> Supported = fuzz::Narrow(In.Field());
  std::vector<std::vector<CHAR8>> Candidates;
  for (size_t Index = 0; Index < Given; ++Index) Candidates.push_back(fuzz::Narrow(In.Field()));
  const CHAR8 *Pick[3] = {nullptr, nullptr, nullptr};
  for (size_t Index = 0; Index < Candidates.size(); ++Index) Pick[Index] = Candidates[Index].data();

  rig::HostFirmware Firmware;
  CHAR8 *Best = SelectBestLanguage(Supported.data(), ThreeLetter, Pick[0], Pick[1], Pick[2], nullptr);
  if (Best != nullptr) {
    const UINTN Length = AsciiStrLength(Best);
    fuzz::Check(Length <= Supported.size() - 1, "the answer is longer than the list");
    bool Found = false;
    for (size_t Start = 0; !Found && Start + Length <= Supported.size() - 1; ++Start)
      Found = std::memcmp(Supported.data() + Start, Best, Length) == 0;
    fuzz::Check(Found, "the answer is not part of the list");
    gBootServices->FreePool(Best);
  }
  fuzz::CheckPoolEmpty(Firmware);
  return 0;
}
