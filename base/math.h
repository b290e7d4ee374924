// Arithmetic that the IA32 image cannot leave to the compiler: it links no
// runtime, so a 64-bit '/' or '%' there would call a helper that is missing.
#pragma once

#include "firmware/efi_types.h"

// Divides Dividend by a nonzero Divisor; stores the remainder through
// Remainder unless it is null and returns the quotient.
UINT64 DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder);
