// What an image links in place of a runtime (efi_image_support.cpp); the host
// build takes the C library's and the rig's instead.
#pragma once

// Waits for ever; for the board after a power-off that did not happen.
// The image build spins here; the host rig records the wait and returns to
// the test.
[[noreturn]] void WaitForever();
