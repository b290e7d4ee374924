// EFI_UNICODE_COLLATION2_PROTOCOL for host tests: comparisons and case
// changes without regard to case over ASCII letters. Pattern matching and
// FAT names are not offered.
#pragma once

#include "firmware/efi_file.h"
#include "rig/host/host_firmware.h"

namespace rig {

class CollationDouble {
 public:
  CollationDouble();
  CollationDouble(const CollationDouble &) = delete;
  CollationDouble &operator=(const CollationDouble &) = delete;

  EFI_UNICODE_COLLATION2_PROTOCOL *Protocol() { return &Record.Protocol; }
  // Installs the protocol on Handle (a new one when null) and returns that handle.
  EFI_HANDLE InstallOn(HostFirmware &Firmware, EFI_HANDLE Handle = nullptr);

  size_t StriCollCalls = 0;

 private:
  // The product holds the address of Protocol, the first member.
  struct ProtocolRecord {
    EFI_UNICODE_COLLATION2_PROTOCOL Protocol;
    CollationDouble *Owner;
  };
  ProtocolRecord Record{};

  friend struct CollationServices;
};

}  // namespace rig
