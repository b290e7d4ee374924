#include "base/math.h"

UINT64 DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder) {
  const UINT32 High = static_cast<UINT32>(Dividend >> 32);
  const UINT32 Low = static_cast<UINT32>(Dividend);

  // The high half divides with 32-bit operations; what it leaves over is
  // below Divisor, so the low half is a long division with a 33-bit
  // running remainder, one quotient bit per step.
  const UINT32 QuotientHigh = High / Divisor;
  UINT32 Rest = High % Divisor;
  UINT32 QuotientLow = 0;
  for (int Bit = 31; Bit >= 0; --Bit) {
    const bool Carry = (Rest >> 31) != 0;
    Rest = Rest << 1 | ((Low >> Bit) & 1);
    QuotientLow <<= 1;
    // With the carry the true value is 2^32 + Rest, always >= Divisor; the
    // 32-bit subtraction then wraps to the right remainder.
    if (Carry || Rest >= Divisor) {
      Rest -= Divisor;
      QuotientLow |= 1;
    }
  }

  if (Remainder != nullptr) *Remainder = Rest;
  return static_cast<UINT64>(QuotientHigh) << 32 | QuotientLow;
}
