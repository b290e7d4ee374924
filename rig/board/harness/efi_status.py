"""EFI_STATUS values by name, for reports a person reads."""

ERROR_BIT = 0x80000000  # the board is IA32: statuses are 32 bits wide

# UEFI's published error codes, by their low bits.
_ERRORS = (
    None, "LOAD_ERROR", "INVALID_PARAMETER", "UNSUPPORTED", "BAD_BUFFER_SIZE", "BUFFER_TOO_SMALL",
    "NOT_READY", "DEVICE_ERROR", "WRITE_PROTECTED", "OUT_OF_RESOURCES", "VOLUME_CORRUPTED",
    "VOLUME_FULL", "NO_MEDIA", "MEDIA_CHANGED", "NOT_FOUND", "ACCESS_DENIED", "NO_RESPONSE",
    "NO_MAPPING", "TIMEOUT", "NOT_STARTED", "ALREADY_STARTED", "ABORTED", "ICMP_ERROR",
    "TFTP_ERROR", "PROTOCOL_ERROR", "INCOMPATIBLE_VERSION", "SECURITY_VIOLATION", "CRC_ERROR",
    "END_OF_MEDIA", None, None, "END_OF_FILE", "INVALID_LANGUAGE", "COMPROMISED_DATA",
)
_WARNINGS = (None, "WARN_UNKNOWN_GLYPH", "WARN_DELETE_FAILURE", "WARN_WRITE_FAILURE",
             "WARN_BUFFER_TOO_SMALL", "WARN_STALE_DATA")


def name(status: int):
    """EFI_UNSUPPORTED for 0x80000003; None for a value without a name."""
    if status == 0:
        return "EFI_SUCCESS"
    table, index = (_ERRORS, status & ~ERROR_BIT) if status & ERROR_BIT else (_WARNINGS, status)
    if index < len(table) and table[index] is not None:
        return "EFI_" + table[index]
    return None


def describe(status: int) -> str:
    """0x80000003 (EFI_UNSUPPORTED)"""
    known = name(status)
    return f"0x{status:08X}" + (f" ({known})" if known else "")


def parse(text: str) -> int:
    """A status given as a number (0x80000007) or by any name `name` gives (EFI_DEVICE_ERROR,
    EFI_WARN_STALE_DATA, EFI_SUCCESS), with or without its EFI_."""
    wanted = text.strip().upper()
    if not wanted.startswith("EFI_") and not wanted.startswith("0X") and not wanted.isdigit():
        wanted = "EFI_" + wanted
    if wanted == "EFI_SUCCESS":
        return 0
    for table, bit in ((_ERRORS, ERROR_BIT), (_WARNINGS, 0)):
        for index, entry in enumerate(table):
            if entry is not None and wanted == "EFI_" + entry:
                return bit | index
    value = int(text, 0)
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"{text} does not fit 32 bits")
    return value
