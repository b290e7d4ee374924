// NormalizePath and TrimToParentPath on any string, each in a buffer of its
// exact size: neither may read or write past the terminator, and neither
// may make the path longer.
//
// Input: a mode byte (bit 0: two bytes per unit, else one byte widened),
// then the path's units.
#include <vector>

#include "base/text.h"
#include "shell/file_open.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fuzz::Input In(Data, Size);
  const bool TwoBytes = (In.Byte() & 1) != 0;
  std::vector<CHAR16> Path;
  while (In.Left() != 0) {
    const CHAR16 Unit = TwoBytes ? In.Half() : In.Byte();
    if (Unit == 0) break;
    Path.push_back(Unit);
  }
  Path.push_back(0);
  const UINTN Length = Path.size() - 1;

  std::vector<CHAR16> Normal = Path;
  fuzz::Check(NormalizePath(Normal.data()) == Normal.data(), "NormalizePath moved the path");
  const UINTN NormalLength = StrLength(Normal.data());
  fuzz::Check(NormalLength <= Length, "NormalizePath made the path longer");

  for (std::vector<CHAR16> *Trimmed : {&Path, &Normal}) {
    const UINTN Before = StrLength(Trimmed->data());
    const BOOLEAN Cut = TrimToParentPath(Trimmed->data());
    const UINTN After = StrLength(Trimmed->data());
    fuzz::Check(Cut ? After < Before : After == Before, "TrimToParentPath said other than it did");
  }
  fuzz::Check(NormalizePath(nullptr) == nullptr && !TrimToParentPath(nullptr), "null accepted");
  return 0;
}
