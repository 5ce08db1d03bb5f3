// BoardFirmwareTest.efi: boots the board layer's ten driver images in OVMF and
// checks them from a consumer's side (tests/firmware/harness/BoardScenario.h).
//
// Started from the UEFI shell, it reads from the volume it was loaded from:
//   \board\<Name>.efi   the driver images, loaded from memory buffers with
//                       LoadImage and started with StartImage
//   \board\dsdt.aml     the iasl-compiled DSDT that replaces QEMU's
// and prints its results on the console, which OVMF sends to the serial port.
// At the end it writes the outcome to QEMU's isa-debug-exit port, which ends
// the virtual machine: 0x10 when every check passed, 0x11 otherwise.
#include "BoardScenario.h"
#include "DriverSupportLib.h"
#include "HarnessConsole.h"
#include "HarnessText.h"
#include "uefi/AcpiTable.h"
#include "uefi/LoadedImage.h"
#include "uefi/SimpleFileSystem.h"

namespace {

constexpr UINTN PATH_MAX_CHARS = 96;

EFI_HANDLE mImageHandle;
EFI_FILE_PROTOCOL *mVolume;

VOID BoardPath(CHAR16 (&Path)[PATH_MAX_CHARS], const CHAR8 *Name, const CHAR8 *Extension) {
  UINTN Length = 0;
  const CHAR8 *const Parts[] = {"\\board\\", Name, Extension};
  for (const CHAR8 *Part : Parts) {
    for (; *Part != 0 && Length + 1 < PATH_MAX_CHARS; Part++) {
      Path[Length++] = static_cast<CHAR16>(*Part);
    }
  }
  Path[Length] = 0;
}

// The whole file, in pool memory the caller frees.
EFI_STATUS ReadBoardFile(const CHAR8 *Name, const CHAR8 *Extension, VOID **Data, UINTN *Size) {
  if (mVolume == nullptr) {
    return EFI_NOT_FOUND;
  }
  CHAR16 Path[PATH_MAX_CHARS];
  BoardPath(Path, Name, Extension);
  EFI_FILE_PROTOCOL *File;
  EFI_STATUS Status = mVolume->Open(mVolume, &File, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Positioning at all ones moves to the end of the file.
  UINT64 End = 0;
  Status = File->SetPosition(File, ~0ULL);
  if (!EFI_ERROR(Status)) {
    Status = File->GetPosition(File, &End);
  }
  if (!EFI_ERROR(Status)) {
    Status = File->SetPosition(File, 0);
  }
  VOID *Buffer = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = gBS->AllocatePool(EfiLoaderData, End != 0 ? End : 1, &Buffer);
  }
  UINTN Read = End;
  if (!EFI_ERROR(Status)) {
    Status = File->Read(File, &Read, Buffer);
  }
  File->Close(File);
  if (!EFI_ERROR(Status) && Read != End) {
    Status = EFI_VOLUME_CORRUPTED;
  }
  if (EFI_ERROR(Status)) {
    if (Buffer != nullptr) {
      gBS->FreePool(Buffer);
    }
    return Status;
  }
  *Data = Buffer;
  *Size = Read;
  return EFI_SUCCESS;
}

EFI_STATUS OpenOwnVolume() {
  EFI_LOADED_IMAGE_PROTOCOL *Self;
  EFI_STATUS Status =
      gBS->HandleProtocol(mImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Self));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
  Status = gBS->HandleProtocol(Self->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                               reinterpret_cast<VOID **>(&FileSystem));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FileSystem->OpenVolume(FileSystem, &mVolume);
}

VOID PrintReport(const CHAR8 *Text, EFI_STATUS Status) {
  HARNESS_LINE Line;
  Line.Add("REPORT   ").Add(Text).Add(" -> ").Status(Status);
  PlatformPrint(Line.Text);
}

}  // namespace

// ---- Platform functions of the scenario ---------------------------------------------------
VOID PlatformPrint(const CHAR8 *Line) { ConsolePrint(Line); }

EFI_STATUS PlatformLoadImage(HARNESS_IMAGE *Image) {
  VOID *Data;
  UINTN Size;
  EFI_STATUS Status = ReadBoardFile(Image->Name, ".efi", &Data, &Size);
  if (EFI_ERROR(Status)) {
    return EFI_NOT_FOUND;
  }
  // The core copies the image; the buffer is not needed once LoadImage returns.
  Status = gBS->LoadImage(FALSE, mImageHandle, nullptr, Data, Size, &Image->Handle);
  gBS->FreePool(Data);
  if (EFI_ERROR(Status)) {
    HARNESS_LINE Line;
    Line.Add("LoadImage of ").Add(Image->Name);
    PrintReport(Line.Text, Status);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded;
  Status = gBS->HandleProtocol(Image->Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Loaded));
  if (!EFI_ERROR(Status)) {
    Image->Base = reinterpret_cast<UINT64>(Loaded->ImageBase);
    Image->Size = Loaded->ImageSize;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PlatformStartImage(HARNESS_IMAGE *Image) { return gBS->StartImage(Image->Handle, nullptr, nullptr); }

// OVMF installs QEMU's tables through its ACPI table driver, which keeps one
// DSDT and writes its address into the FADT. The board's DSDT goes in through
// the same service: QEMU's DSDT is uninstalled by the key the SDT protocol
// reports for it, and the new one installed, which points the installed
// FADT's Dsdt and X_DSDT at the firmware's copy of it.
EFI_STATUS PlatformInstallDsdt(const UINT8 *Aml, UINTN Length) {
  PlatformPrint("REPORT == DSDT replacement through OVMF's ACPI services");
  EFI_ACPI_TABLE_PROTOCOL *AcpiTable;
  EFI_ACPI_SDT_PROTOCOL *AcpiSdt;
  EFI_STATUS Status =
      gBS->LocateProtocol(&EFI_ACPI_TABLE_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiTable));
  PrintReport("LocateProtocol EFI_ACPI_TABLE_PROTOCOL", Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->LocateProtocol(&EFI_ACPI_SDT_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&AcpiSdt));
  PrintReport("LocateProtocol EFI_ACPI_SDT_PROTOCOL", Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  UINTN QemuDsdtKey = 0;
  BOOLEAN Found = FALSE;
  for (UINTN Index = 0;; Index++) {
    EFI_ACPI_SDT_HEADER *Table;
    EFI_ACPI_TABLE_VERSION Version;
    UINTN Key;
    if (EFI_ERROR(AcpiSdt->GetAcpiTable(Index, &Table, &Version, &Key))) {
      break;
    }
    HARNESS_LINE Line;
    CHAR8 Signature[5] = {};
    CopyMem(Signature, &Table->Signature, 4);
    Line.Add("REPORT   installed: ")
        .Add(Signature)
        .Add(" at ")
        .Hex(reinterpret_cast<UINT64>(Table))
        .Add(", ")
        .Dec(Table->Length)
        .Add(" bytes, versions ")
        .Hex(Version, 2)
        .Add(", key ")
        .Dec(Key);
    if (Table->Signature == EFI_ACPI_DSDT_SIGNATURE) {
      QemuDsdtKey = Key;
      Found = TRUE;
    }
    PlatformPrint(Line.Text);
  }
  if (!Found) {
    PlatformPrint("REPORT   no DSDT installed");
    return EFI_NOT_FOUND;
  }

  UINTN NewKey = 0;
  Status = AcpiTable->InstallAcpiTable(AcpiTable, Aml, Length, &NewKey);
  PrintReport("InstallAcpiTable of the board DSDT beside QEMU's", Status);
  if (Status == EFI_SUCCESS) {
    return Status;
  }
  Status = AcpiTable->UninstallAcpiTable(AcpiTable, QemuDsdtKey);
  PrintReport("UninstallAcpiTable of QEMU's DSDT", Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = AcpiTable->InstallAcpiTable(AcpiTable, Aml, Length, &NewKey);
  PrintReport("InstallAcpiTable of the board DSDT", Status);
  return Status;
}

EFI_STATUS PlatformMemoryType(EFI_PHYSICAL_ADDRESS Address, EFI_MEMORY_TYPE *Type) {
  UINTN MapSize = 0;
  UINTN MapKey;
  UINTN DescriptorSize;
  UINT32 DescriptorVersion;
  EFI_STATUS Status = gBS->GetMemoryMap(&MapSize, nullptr, &MapKey, &DescriptorSize, &DescriptorVersion);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  // The allocation itself may split a descriptor or two.
  MapSize += 4 * DescriptorSize;
  VOID *Map;
  Status = gBS->AllocatePool(EfiLoaderData, MapSize, &Map);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->GetMemoryMap(&MapSize, static_cast<EFI_MEMORY_DESCRIPTOR *>(Map), &MapKey, &DescriptorSize,
                             &DescriptorVersion);
  if (!EFI_ERROR(Status)) {
    Status = EFI_NOT_FOUND;
    for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
      auto *Descriptor = reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(static_cast<UINT8 *>(Map) + Offset);
      if (Address >= Descriptor->PhysicalStart &&
          Address - Descriptor->PhysicalStart < Descriptor->NumberOfPages * EFI_PAGE_SIZE) {
        *Type = static_cast<EFI_MEMORY_TYPE>(Descriptor->Type);
        Status = EFI_SUCCESS;
        break;
      }
    }
  }
  gBS->FreePool(Map);
  return Status;
}

// ---- Entry --------------------------------------------------------------------------------
EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  mImageHandle = ImageHandle;
  EFI_STATUS Status = OpenOwnVolume();
  if (EFI_ERROR(Status)) {
    PrintReport("opening the volume BoardFirmwareTest.efi was loaded from", Status);
  }
  VOID *Dsdt = nullptr;
  UINTN DsdtLength = 0;
  Status = ReadBoardFile("dsdt", ".aml", &Dsdt, &DsdtLength);
  if (EFI_ERROR(Status)) {
    PrintReport("reading \\board\\dsdt.aml", Status);
  }

  const SCENARIO_PLATFORM Platform = {"OVMF under QEMU", CHIPSET_READS_ZERO, FALSE, static_cast<UINT8 *>(Dsdt),
                                      DsdtLength};
  SCENARIO_RESULT Result = RunBoardScenario(Platform);
  BOOLEAN Passed = Result.Failed == 0 && Result.Passed != 0;

  // Ends the virtual machine; on a machine without the device the write goes
  // nowhere and the application returns to the shell.
  QemuDebugExit(Passed);
  if (Dsdt != nullptr) {
    gBS->FreePool(Dsdt);
  }
  return Passed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
