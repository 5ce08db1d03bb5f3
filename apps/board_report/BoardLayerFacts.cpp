// Gathering the board layer's facts on a running board; see BoardLayerFacts.h.
#include "BoardLayerFacts.h"

#include "BoardReportSchema.h"
#include "uefi/Acpi.h"
#include "uefi/DevicePath.h"

// The list comes from BoardImageFiles.inc at build time; its order is the order in which
// BoardImageHolding and BoardImageWithHandle search.
const BOARD_IMAGE_FILE gBoardImageFiles[] = {
#include "BoardImageFiles.inc"
};
// The count follows from the array's size, so a line added to the .inc needs no other change.
const UINTN gBoardImageFileCount = sizeof(gBoardImageFiles) / sizeof(gBoardImageFiles[0]);

namespace {

// Device path node types and subtypes (UEFI specification, "Device Path Protocol").
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
// A 4-byte node header (type, subtype, 16-bit length) and a 16-byte GUID make 20 bytes, so in a
// one-node path the end node starts at byte 20.
constexpr UINTN GUID_NODE_LENGTH = 4 + sizeof(EFI_GUID);

// ACPI configuration tables (UEFI specification, "EFI Configuration Table").
constexpr EFI_GUID ACPI_20_TABLE_GUID = {0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};
constexpr EFI_GUID ACPI_10_TABLE_GUID = {0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

// Root System Description Pointer (ACPI specification 5.2.5.3).
constexpr UINTN RSDP_REVISION = 15;
// Byte offsets into the RSDP: the revision, the 32-bit RSDT address, and the 64-bit XSDT address,
// which is only read for revision 2 and later.
constexpr UINTN RSDP_RSDT_ADDRESS = 16;
constexpr UINTN RSDP_XSDT_ADDRESS = 24;
constexpr UINT64 RSDP_SIGNATURE = 0x2052545020445352ULL;  // "RSD PTR "
constexpr UINT32 XSDT_SIGNATURE = AcpiSignature('X', 'S', 'D', 'T');
constexpr UINT32 RSDT_SIGNATURE = AcpiSignature('R', 'S', 'D', 'T');
// Root-table entries and the GANV search start after this header, and TableAt refuses any table
// whose length is below it.
constexpr UINTN ACPI_HEADER_SIZE = sizeof(EFI_ACPI_DESCRIPTION_HEADER);

// Reads byte by byte, so Data needs no alignment, as with ReadLe32 and ReadLe64.
UINT16 ReadLe16(const UINT8 *Data) { return static_cast<UINT16>(Data[0] | (Data[1] << 8)); }

UINT64 ReadLe64(const UINT8 *Data) {
  // Bytes 0 to 3 give bits 0 to 31 and bytes 4 to 7 bits 32 to 63; the cast widens before the
  // shift so the high half is kept.
  return ReadLe32(Data) | (static_cast<UINT64>(ReadLe32(Data + 4)) << 32);
}

// The 16-bit length at bytes 2 and 3 covers the whole node, its header included.
UINTN NodeLength(const UINT8 *Node) { return ReadLe16(Node + 2); }

// Appends to a NUL-terminated text of Size bytes; FALSE once it is full.
struct TEXT_OUT {
  CHAR8 *Text;
  UINTN Size;
  // Characters written so far, not counting the NUL that follows them.
  UINTN Length;
  // Set when a character is dropped and never cleared, so a later shorter write cannot hide the
  // loss.
  BOOLEAN Full;

  VOID Char(CHAR8 Character) {
    // One byte is kept for the NUL: with Size 8 at most 7 characters fit, and with Size 0 nothing
    // is written and Full is set at once.
    if (Length + 1 >= Size) {
      Full = TRUE;
      return;
    }
    Text[Length++] = Character;
    Text[Length] = '\0';
  }
  VOID Add(const CHAR8 *String) {
    while (*String != '\0') {
      Char(*String++);
    }
  }
  // Writes exactly Digits hex digits, most significant first, padding with zeros or dropping
  // higher bits: Value 0x1A with Digits 4 gives 001A.
  VOID Hex(UINT64 Value, UINTN Digits) {
    for (INTN Shift = static_cast<INTN>(Digits * 4) - 4; Shift >= 0; Shift -= 4) {
      Char("0123456789ABCDEF"[(Value >> Shift) & 0xF]);
    }
  }
  VOID Dec(UINT64 Value) {
    // 21 bytes hold the 20 decimal digits of the largest UINT64.
    CHAR8 Digits[21];
    UINTN Count = 0;
    // The do-while still gives 0 for zero; digits come least significant first and are written
    // back in reverse.
    do {
      Digits[Count++] = static_cast<CHAR8>('0' + Value % 10);
      Value /= 10;
    } while (Value != 0);
    while (Count != 0) {
      Char(Digits[--Count]);
    }
  }
  // Registry format, as UEFI device-path text writes a GUID.
  VOID Guid(const UINT8 *Bytes) {
    EFI_GUID Value;
    // Copied out so the node's unaligned bytes can be read as fields; Data1 to Data3 are printed
    // as numbers, and Data4 byte by byte.
    CopyMem(&Value, Bytes, sizeof(Value));
    Hex(Value.Data1, 8);
    Char('-');
    Hex(Value.Data2, 4);
    Char('-');
    Hex(Value.Data3, 4);
    Char('-');
    // A dash before the third Data4 byte gives the 4-12 tail of the 8-4-4-4-12 form.
    for (UINTN Index = 0; Index < 8; Index++) {
      if (Index == 2) {
        Char('-');
      }
      Hex(Value.Data4[Index], 2);
    }
  }
};

// Only the type and subtype bytes are compared; each caller checks the length itself.
BOOLEAN IsNode(const UINT8 *Node, UINT8 Type, UINT8 SubType) { return Node[0] == Type && Node[1] == SubType; }

// The text of one node; FALSE for a node whose length does not fit its kind.
BOOLEAN NodeText(const UINT8 *Node, UINTN Length, TEXT_OUT &Out) {
  // These three kinds share a layout, a header and then a GUID at byte 4; VenHw may carry vendor
  // data after the GUID, so only a minimum length is required and any extra bytes are not printed.
  if (IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP) || IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) ||
      IsNode(Node, HARDWARE_DEVICE_PATH, HW_VENDOR_DP)) {
    if (Length < GUID_NODE_LENGTH) {
      return FALSE;
    }
    // The type alone marks VenHw; the subtype then tells Fv from FvFile.
    Out.Add(Node[0] == HARDWARE_DEVICE_PATH ? "VenHw(" : Node[1] == MEDIA_PIWG_FW_VOL_DP ? "Fv(" : "FvFile(");
    Out.Guid(Node + 4);
    Out.Char(')');
  } else if (IsNode(Node, ACPI_DEVICE_PATH, ACPI_DP)) {
    // ACPI_HID_DEVICE_PATH has a fixed layout, the HID at byte 4 and the UID at byte 8, so only
    // its exact size is accepted.
    if (Length != sizeof(ACPI_HID_DEVICE_PATH)) {
      return FALSE;
    }
    UINT32 Hid = ReadLe32(Node + 4);
    // A HID whose low half is 0x41D0 is written with the PNP prefix and its high half as four hex
    // digits: 0x050141D0 gives Acpi(PNP0501,<uid>). Any other HID is written as eight hex digits.
    if ((Hid & 0xFFFF) == 0x41D0) {
      Out.Add("Acpi(PNP");
      Out.Hex(Hid >> 16, 4);
    } else {
      Out.Add("Acpi(");
      Out.Add("0x");
      Out.Hex(Hid, 8);
    }
    Out.Char(',');
    Out.Dec(ReadLe32(Node + 8));
    Out.Char(')');
  } else if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_UART_DP)) {
    if (Length != sizeof(UART_DEVICE_PATH)) {
      return FALSE;
    }
    // The baud rate is a 64-bit field at byte 8, and the data bits, parity and stop bits are bytes
    // 16 to 18; parity 1 and stop bits 1 give 115200,8,N,1. A parity of 6 or more, or stop bits of
    // 4 or more, is printed as its number.
    static constexpr CHAR8 PARITY[] = "DNEOMS";  // default, none, even, odd, mark, space
    static constexpr const CHAR8 *STOP_BITS[] = {"D", "1", "1.5", "2"};
    Out.Add("Uart(");
    Out.Dec(ReadLe64(Node + 8));
    Out.Char(',');
    Out.Dec(Node[16]);
    Out.Char(',');
    if (Node[17] < 6) {
      Out.Char(PARITY[Node[17]]);
    } else {
      Out.Dec(Node[17]);
    }
    Out.Char(',');
    if (Node[18] < 4) {
      Out.Add(STOP_BITS[Node[18]]);
    } else {
      Out.Dec(Node[18]);
    }
    Out.Char(')');
  } else if (IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
    // A UCS-2 path name; only its ASCII characters are written as they are.
    for (UINTN Offset = 4; Offset + 1 < Length; Offset += 2) {
      UINT16 Character = ReadLe16(Node + Offset);
      if (Character == 0) {
        break;
      }
      Out.Char(Character >= 0x20 && Character <= 0x7E ? static_cast<CHAR8>(Character) : '?');
    }
  } else {
    // A node of unknown kind still gets text, so NodeText fails only on a bad length.
    Out.Add("Path(");
    Out.Dec(Node[0]);
    Out.Char(',');
    Out.Dec(Node[1]);
    Out.Char(')');
  }
  // TRUE even when Out filled up; DevicePathText reports that through Out.Full.
  return TRUE;
}

// Whether a file path ends in "<Name>.efi" (any case), after a '\' or at its start.
BOOLEAN FilePathNames(const EFI_DEVICE_PATH_PROTOCOL *Path, const CHAR8 *Name) {
  const auto *Node = reinterpret_cast<const UINT8 *>(Path);
  if (Node == nullptr) {
    return FALSE;
  }
  // The last file-path node carries the name.
  const UINT8 *File = nullptr;
  // The path has no given size, so the walk stops at an end node or once 4096 bytes have been
  // passed.
  for (UINTN Walked = 0; Walked < 4096 && Node[0] != END_DEVICE_PATH_TYPE;) {
    UINTN Length = NodeLength(Node);
    // A length below the header size would never move Node forward.
    if (Length < 4) {
      return FALSE;
    }
    if (IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
      // A later file-path node replaces an earlier one, so only the last is matched.
      File = Node;
    }
    Walked += Length;
    Node += Length;
  }
  if (File == nullptr) {
    return FALSE;
  }
  CHAR8 Wanted[64];
  UINTN WantedLength = 0;
  // At most 59 characters of Name are kept, which leaves room for .efi in 64 bytes; Wanted gets no
  // NUL, and WantedLength bounds it.
  for (; Name[WantedLength] != '\0' && WantedLength + 5 < sizeof(Wanted); WantedLength++) {
    Wanted[WantedLength] = Name[WantedLength];
  }
  CopyMem(Wanted + WantedLength, ".efi", 4);
  WantedLength += 4;
  // Counts the characters after the 4-byte header, then drops trailing NULs: for \Foo.efi with its
  // NUL the node holds 9 characters, 8 after the drop.
  UINTN Characters = (NodeLength(File) - 4) / 2;
  while (Characters != 0 && ReadLe16(File + 4 + 2 * (Characters - 1)) == 0) {
    Characters--;
  }
  if (Characters < WantedLength) {
    return FALSE;
  }
  // The wanted name must be the path's tail: with \Foo.efi and Name Foo, Start is 1 and the
  // character before it must be a backslash; Start 0 means the name fills the path.
  UINTN Start = Characters - WantedLength;
  if (Start != 0 && ReadLe16(File + 4 + 2 * (Start - 1)) != '\\') {
    return FALSE;
  }
  for (UINTN Index = 0; Index < WantedLength; Index++) {
    UINT16 Have = ReadLe16(File + 4 + 2 * (Start + Index));
    CHAR8 Want = Wanted[Index];
    // Only ASCII letters are folded, on both sides; the UINT8 cast keeps a high CHAR8 from turning
    // negative before the compare.
    auto Lower = [](UINT16 C) { return C >= 'A' && C <= 'Z' ? static_cast<UINT16>(C + 32) : C; };
    if (Lower(Have) != Lower(static_cast<UINT8>(Want))) {
      return FALSE;
    }
  }
  return TRUE;
}

// A table header at a physical address from a firmware table, with the
// signature it must carry; NULL when there is none.
const UINT8 *TableAt(UINT64 Address, UINT32 Signature) {
  if (Address == 0) {
    return nullptr;
  }
  // The physical address is read through directly, which relies on the identity mapping that boot
  // services use.
  const auto *Table = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Address));
  // The signature at byte 0 must match and the length at byte 4 must cover at least the header;
  // the checksum is not checked here.
  if (ReadLe32(Table) != Signature || ReadLe32(Table + 4) < ACPI_HEADER_SIZE) {
    return nullptr;
  }
  return Table;
}

}  // namespace

// Compared byte by byte, so neither GUID needs any alignment.
BOOLEAN GuidsEqual(const EFI_GUID &A, const EFI_GUID &B) {
  const auto *X = reinterpret_cast<const UINT8 *>(&A);
  const auto *Y = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

UINT32 ReadLe32(const UINT8 *Data) {
  // Data[3] is widened before the shift by 24 so its top bit cannot overflow a signed int.
  return Data[0] | (Data[1] << 8) | (Data[2] << 16) | (static_cast<UINT32>(Data[3]) << 24);
}

BOOLEAN FvFilePathGuid(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_GUID *Guid) {
  const auto *Node = reinterpret_cast<const UINT8 *>(Path);
  if (Node == nullptr || !IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) ||
      NodeLength(Node) != GUID_NODE_LENGTH) {
    return FALSE;
  }
  // The GUID is copied before the end check, so Guid is written even when FALSE is returned.
  CopyMem(Guid, Node + 4, sizeof(EFI_GUID));
  // Byte 20 is the node right after the 20-byte FvFile node, so a path with anything more after it
  // gives FALSE.
  return Node[20] == END_DEVICE_PATH_TYPE && Node[21] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

BOOLEAN FvVolumeGuid(EFI_HANDLE Volume, EFI_GUID *Guid) {
  VOID *Path;
  if (Volume == nullptr || EFI_ERROR(gBS->HandleProtocol(Volume, &EFI_DEVICE_PATH_PROTOCOL_GUID, &Path))) {
    return FALSE;
  }
  const auto *Node = static_cast<const UINT8 *>(Path);
  if (!IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP) || NodeLength(Node) != GUID_NODE_LENGTH) {
    return FALSE;
  }
  // As in FvFilePathGuid, Guid is written before the end check and may hold a value on FALSE.
  CopyMem(Guid, Node + 4, sizeof(EFI_GUID));
  return Node[20] == END_DEVICE_PATH_TYPE && Node[21] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

EFI_STATUS FindLoadedBoardImage(const BOARD_IMAGE_FILE &Image, LOADED_BOARD_IMAGE *Found) {
  UINTN Count;
  EFI_HANDLE *Handles;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &EFI_LOADED_IMAGE_PROTOCOL_GUID, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // EFI_NOT_FOUND is both the result when nothing matches and the loop's condition to go on, so
  // the first match ends the search.
  Status = EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count && Status == EFI_NOT_FOUND; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                      reinterpret_cast<VOID **>(&Loaded)))) {
      continue;
    }
    EFI_GUID FileGuid;
    // Either match is enough, the FvFile GUID or the file name.
    if ((FvFilePathGuid(Loaded->FilePath, &FileGuid) && GuidsEqual(FileGuid, Image.FileGuid)) ||
        FilePathNames(Loaded->FilePath, Image.Name)) {
      Found->Handle = Handles[Index];
      Found->Loaded = Loaded;
      Status = EFI_SUCCESS;
    }
  }
  gBS->FreePool(Handles);
  return Status;
}

const BOARD_IMAGE_FILE *BoardImageHolding(UINT64 Address, EFI_HANDLE *ImageHandle) {
  for (UINTN Index = 0; Index < gBoardImageFileCount; Index++) {
    LOADED_BOARD_IMAGE Image;
    if (!EFI_ERROR(FindLoadedBoardImage(gBoardImageFiles[Index], &Image))) {
      // Each list entry is searched afresh through FindLoadedBoardImage, so one call walks the
      // handle database once per board image.
      UINT64 Base = reinterpret_cast<UINT64>(Image.Loaded->ImageBase);
      // The subtraction avoids overflow in Base + ImageSize: with Base 0x1000 and size 0x2000,
      // 0x2FFF is inside and 0x3000 is not.
      if (Address >= Base && Address - Base < Image.Loaded->ImageSize) {
        if (ImageHandle != nullptr) {
          *ImageHandle = Image.Handle;
        }
        return &gBoardImageFiles[Index];
      }
    }
  }
  return nullptr;
}

const BOARD_IMAGE_FILE *BoardImageWithHandle(EFI_HANDLE Handle) {
  for (UINTN Index = 0; Index < gBoardImageFileCount; Index++) {
    LOADED_BOARD_IMAGE Image;
    // Only the first loaded copy that FindLoadedBoardImage finds is compared, so a handle of a
    // second copy of the same image does not match.
    if (!EFI_ERROR(FindLoadedBoardImage(gBoardImageFiles[Index], &Image)) && Image.Handle == Handle) {
      return &gBoardImageFiles[Index];
    }
  }
  return nullptr;
}

BOOLEAN DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN MaxBytes, CHAR8 *Text, UINTN Size) {
  TEXT_OUT Out = {Text, Size, 0, FALSE};
  if (Size != 0) {
    Text[0] = '\0';
  }
  const auto *Node = reinterpret_cast<const UINT8 *>(Path);
  if (Node == nullptr) {
    return FALSE;
  }
  UINTN Walked = 0;
  while (TRUE) {
    // The node header must lie within MaxBytes before its length is read, and the whole node
    // before it is printed.
    if (Walked + 4 > MaxBytes) {
      return FALSE;
    }
    UINTN Length = NodeLength(Node);
    if (Length < 4 || Walked + Length > MaxBytes) {
      return FALSE;
    }
    // Only the type is checked, so an end-of-instance node also ends the text; the result is TRUE
    // only when nothing was dropped.
    if (Node[0] == END_DEVICE_PATH_TYPE) {
      return !Out.Full;
    }
    // Nodes are joined by slashes, none before the first: Fv(<GUID>)/FvFile(<GUID>).
    if (Walked != 0) {
      Out.Char('/');
    }
    if (!NodeText(Node, Length, Out)) {
      return FALSE;
    }
    Walked += Length;
    Node += Length;
  }
}

EFI_STATUS FindDsdtThroughSystemTable(const UINT8 **Dsdt, UINT32 *Length) {
  const UINT8 *Rsdp = nullptr;
  BOOLEAN Acpi20 = FALSE;
  // An ACPI 2.0 entry wins wherever it lies in the table; a 1.0 entry is taken only while no 2.0
  // entry has been seen.
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    if (GuidsEqual(Entry.VendorGuid, ACPI_20_TABLE_GUID)) {
      Rsdp = static_cast<const UINT8 *>(Entry.VendorTable);
      Acpi20 = TRUE;
    } else if (!Acpi20 && GuidsEqual(Entry.VendorGuid, ACPI_10_TABLE_GUID)) {
      Rsdp = static_cast<const UINT8 *>(Entry.VendorTable);
    }
  }
  if (Rsdp == nullptr || ReadLe64(Rsdp) != RSDP_SIGNATURE) {
    return EFI_NOT_FOUND;
  }
  // The XSDT lists 64-bit addresses, the RSDT 32-bit ones.
  const UINT8 *Root = nullptr;
  UINTN EntrySize = 8;
  // From revision 2 on, the XSDT is tried first; when its address is zero or its signature is
  // wrong, the RSDT is used with 4-byte entries.
  if (Rsdp[RSDP_REVISION] >= 2) {
    Root = TableAt(ReadLe64(Rsdp + RSDP_XSDT_ADDRESS), XSDT_SIGNATURE);
  }
  if (Root == nullptr) {
    Root = TableAt(ReadLe32(Rsdp + RSDP_RSDT_ADDRESS), RSDT_SIGNATURE);
    EntrySize = 4;
  }
  if (Root == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINT8 *Fadt = nullptr;
  UINT32 RootLength = ReadLe32(Root + 4);
  // With the 36-byte ACPI header, an XSDT of length 52 holds (52 - 36) / 8 = 2 entries; the first
  // entry whose table is a FADT ends the walk.
  for (UINTN Offset = ACPI_HEADER_SIZE; Offset + EntrySize <= RootLength && Fadt == nullptr; Offset += EntrySize) {
    UINT64 Address = EntrySize == 8 ? ReadLe64(Root + Offset) : ReadLe32(Root + Offset);
    Fadt = TableAt(Address, EFI_ACPI_FADT_SIGNATURE);
  }
  if (Fadt == nullptr) {
    return EFI_NOT_FOUND;
  }
  // X_DSDT when the FADT is long enough to hold it and it is set, else DSDT.
  UINT32 FadtLength = ReadLe32(Fadt + 4);
  UINT64 Address = 0;
  // Each length check keeps the read inside the FADT, so a short FADT without an X_DSDT field
  // falls back to DSDT.
  if (FadtLength >= EFI_ACPI_FADT_X_DSDT_OFFSET + 8) {
    Address = ReadLe64(Fadt + EFI_ACPI_FADT_X_DSDT_OFFSET);
  }
  if (Address == 0 && FadtLength >= EFI_ACPI_FADT_DSDT_OFFSET + 4) {
    Address = ReadLe32(Fadt + EFI_ACPI_FADT_DSDT_OFFSET);
  }
  const UINT8 *Table = TableAt(Address, EFI_ACPI_DSDT_SIGNATURE);
  if (Table == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Dsdt = Table;
  *Length = ReadLe32(Table + 4);
  return EFI_SUCCESS;
}

BOOLEAN FindGanvRegion(const UINT8 *Table, UINTN Length, UINTN *OffsetField) {
  static constexpr UINT8 PATTERN[] = {0x5B, 0x80, 'G', 'A', 'N', 'V', 0x00, 0x0C};
  // The bound keeps 15 bytes from Index inside the table: the 8 pattern bytes, the 4-byte offset,
  // the WordConst prefix and the 2 length bytes.
  for (UINTN Index = ACPI_HEADER_SIZE; Index + sizeof(PATTERN) + 7 <= Length; Index++) {
    BOOLEAN Match = TRUE;
    for (UINTN Byte = 0; Byte < sizeof(PATTERN) && Match; Byte++) {
      Match = Table[Index + Byte] == PATTERN[Byte];
    }
    // When the byte after the offset is not the WordConst prefix, the length is coded some other
    // way, and the search goes on.
    if (Match && Table[Index + sizeof(PATTERN) + 4] == 0x0B) {
      *OffsetField = Index + sizeof(PATTERN);
      return TRUE;
    }
  }
  return FALSE;
}

UINT32 GanvRegionOffset(const UINT8 *Table, UINTN OffsetField) { return ReadLe32(Table + OffsetField); }

// The length lies 5 bytes past OffsetField, after the 4 offset bytes and the prefix; both readers
// rely on an OffsetField from FindGanvRegion.
UINT16 GanvRegionLength(const UINT8 *Table, UINTN OffsetField) { return ReadLe16(Table + OffsetField + 5); }

UINT8 AcpiByteSum(const UINT8 *Table, UINTN Length) {
  UINT8 Total = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    // The cast wraps the sum modulo 256, so a table with a correct checksum byte sums to 0.
    Total = static_cast<UINT8>(Total + Table[Index]);
  }
  return Total;
}

EFI_STATUS MemoryTypeAt(UINT64 Address, UINT32 *Type) {
  UINTN MapSize = 0;
  UINTN MapKey;
  UINTN DescriptorSize;
  UINT32 DescriptorVersion;
  // This call only learns the size needed; anything but EFI_BUFFER_TOO_SMALL leaves no map to
  // read, and a success here is reported as EFI_NOT_FOUND.
  EFI_STATUS Status = gBS->GetMemoryMap(&MapSize, nullptr, &MapKey, &DescriptorSize, &DescriptorVersion);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // Room for the descriptors the pool allocation itself may add.
  MapSize += 8 * sizeof(EFI_MEMORY_DESCRIPTOR) + 8 * DescriptorSize;
  VOID *Map;
  Status = gBS->AllocatePool(EfiBootServicesData, MapSize, &Map);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->GetMemoryMap(&MapSize, static_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &MapKey, &DescriptorSize,
                             &DescriptorVersion);
  if (!EFI_ERROR(Status)) {
    Status = EFI_NOT_FOUND;
    // Steps by the firmware's DescriptorSize, which may exceed the struct; the bound keeps each
    // descriptor read inside the map.
    for (UINTN Offset = 0; Offset + sizeof(EFI_MEMORY_DESCRIPTOR) <= MapSize; Offset += DescriptorSize) {
      const auto *Descriptor = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(static_cast<UINT8 *>(Map) + Offset);
      // The first covering descriptor wins: from PhysicalStart 0x100000 with 2 pages, 0x101FFF is
      // covered and 0x102000 is not.
      if (Address >= Descriptor->PhysicalStart &&
          Address - Descriptor->PhysicalStart < Descriptor->NumberOfPages * EFI_PAGE_SIZE) {
        *Type = Descriptor->Type;
        Status = EFI_SUCCESS;
        break;
      }
    }
  }
  // The map is freed on every path after it was allocated.
  gBS->FreePool(Map);
  return Status;
}

const CHAR8 *MemoryTypeName(UINT32 Type) {
  constexpr UINTN COUNT = sizeof(BOARD_REPORT_MEMORY_TYPE_NAMES) / sizeof(BOARD_REPORT_MEMORY_TYPE_NAMES[0]);
  // Any type past the end of the name table gets this one shared name.
  return Type < COUNT ? BOARD_REPORT_MEMORY_TYPE_NAMES[Type] : "OEM or OS memory type";
}

EFI_STATUS ReadBoardVariable(const CHAR16 *Name, const EFI_GUID &Guid, UINT8 *Buffer, UINTN *Size,
                             UINT32 *Attributes) {
  // GetVariable takes a non-const name, hence the cast; on EFI_BUFFER_TOO_SMALL, Size holds the
  // size the data needs.
  return gRT->GetVariable(const_cast<CHAR16 *>(Name), &Guid, Attributes, Size, Buffer);
}
