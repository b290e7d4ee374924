// The host build's endless wait, the one function of the rig that the product
// calls: it hands control back to the test. A unit of its own, linked into
// each program ahead of the libraries, so that the product's library needs
// nothing from the rig's and each is searched once, the rig's first.
#include "firmware/efi_image_support.h"
#include "rig/host/host_firmware.h"

void WaitForever() { rig::Current().EndWait(); }
