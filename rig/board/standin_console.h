// A console log for the harness. The serial terminal shows every character
// beyond ASCII as '?', so the stand-in shell puts a proxy in front of ConOut
// that passes everything on and keeps an exact copy, which it writes as UTF-8
// to \console.log on its volume after each command and before any power-off
// (ResetSystem is wrapped too, for the programs that power off themselves).
#pragma once

#include "rig/board/board_runtime.h"

namespace board {

void StartConsoleLog();
void FlushConsoleLog();

}  // namespace board
