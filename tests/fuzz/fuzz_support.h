// What the fuzzers share: reading an input as a stream of values, and
// turning a failed rig check, a leaked pool buffer or an open handle into a
// crash that libFuzzer reports.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rig/host/host_firmware.h"

namespace fuzz {

// Values taken from the front of the input; zeros once it is used up.
class Input {
 public:
  Input(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  uint16_t Half() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Word() { return Half() | static_cast<uint32_t>(Half()) << 16; }
  std::vector<uint8_t> Bytes(size_t Count) {
    std::vector<uint8_t> Taken;
    while (Count-- != 0 && At < Size) Taken.push_back(Data[At++]);
    return Taken;
  }
  // Bytes up to the next zero byte (consumed) or the end.
  std::vector<uint8_t> Field() {
    std::vector<uint8_t> Taken;
    while (At < Size && Data[At] != 0) Taken.push_back(Data[At++]);
    if (At < Size) ++At;
    return Taken;
  }
  size_t Left() const { return Size - At; }

 private:
  const uint8_t *Data;
  size_t Size;
  size_t At = 0;
};

// Fields widened to UCS-2, each in a vector of its exact size.
inline std::vector<CHAR16> Wide(const std::vector<uint8_t> &Bytes) {
  std::vector<CHAR16> Text(Bytes.begin(), Bytes.end());
  Text.push_back(0);
  return Text;
}
inline std::vector<CHAR8> Narrow(const std::vector<uint8_t> &Bytes) {
  std::vector<CHAR8> Text(Bytes.begin(), Bytes.end());
  Text.push_back(0);
  return Text;
}

[[noreturn]] inline void Fail(const char *What) {
  std::fprintf(stderr, "fuzz check failed: %s\n", What);
  std::abort();
}

inline void Check(bool Holds, const char *What) {
  if (!Holds) Fail(What);
}

// A rig check that failed (ADD_FAILURE, EXPECT_*) ends the run as a crash.
inline void CheckRig() {
  if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) Fail("a rig check failed");
}

// Every input ends with the pool empty; the rig's checks held.
inline void CheckPoolEmpty(const rig::HostFirmware &Firmware) {
  CheckRig();
  Check(Firmware.LiveAllocationCount() == 0, "pool buffers left allocated");
}

// The largest request the fuzzers' pool grants: sizes from the input may be
// anything, and a pool on a board has its limits too.
constexpr size_t POOL_LIMIT = 1u << 20;

}  // namespace fuzz
