// BoardLayerReport.efi: a UEFI shell application that reads what the board
// layer left on a running board and prints it as one JSON document (see
// BoardReportSchema.h) between two marker lines on the console, so it can be
// cut from a serial log.
//
//   BoardLayerReport.efi [-o DIR]
//
// With -o DIR ("fs0:\report", or a path on the file system the application
// was started from) it also writes there the document, the variables in the
// records of the shell's dmpstore -s, and the DSDT as found: what
// boardsim-boot needs to predict the same facts.
//
// It changes nothing on the board: no variable is written, no register is
// written (a UART's divisor latch is read only when it is already open), and
// the board controller is used through its read operations only.
#include "BoardReport.h"
#include "BoardReportSchema.h"
#include "DriverSupportLib.h"
#include "uefi/DevicePath.h"
#include "uefi/LoadedImage.h"
#include "uefi/Shell.h"
#include "uefi/SimpleFileSystem.h"

namespace {

constexpr UINTN JSON_MAX = 64 * 1024;
constexpr UINTN PATH_MAX = 256;

CHAR8 mDocument[JSON_MAX];
BOARD_REPORT_INPUTS mInputs;

// Text on the console, LF turned into CR LF, in chunks of UCS-2.
VOID Print(const CHAR8 *Text) {
  CHAR16 Chunk[129];
  UINTN Count = 0;
  for (;; Text++) {
    if (*Text == '\0' || Count + 2 >= sizeof(Chunk) / sizeof(Chunk[0])) {
      Chunk[Count] = 0;
      gST->ConOut->OutputString(gST->ConOut, Chunk);
      Count = 0;
      if (*Text == '\0') {
        return;
      }
    }
    if (*Text == '\n') {
      Chunk[Count++] = u'\r';
    }
    Chunk[Count++] = static_cast<UINT8>(*Text);
  }
}

UINTN Length16(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// The file system of "fsN:\..." (the shell's mapping) or, for a path without
// a mapping, the one the application was started from. Rest points after
// the mapping's colon.
EFI_STATUS OpenFileSystem(EFI_HANDLE ImageHandle, const CHAR16 *Path, EFI_FILE_PROTOCOL **Root,
                          const CHAR16 **Rest) {
  UINTN Colon = 0;
  while (Path[Colon] != 0 && Path[Colon] != u':' && Path[Colon] != u'\\') {
    Colon++;
  }
  EFI_HANDLE Device = nullptr;
  EFI_STATUS Status;
  if (Path[Colon] == u':') {
    CHAR16 Mapping[32];
    if (Colon + 2 > sizeof(Mapping) / sizeof(Mapping[0])) {
      return EFI_INVALID_PARAMETER;
    }
    CopyMem(Mapping, Path, (Colon + 1) * sizeof(CHAR16));
    Mapping[Colon + 1] = 0;
    EFI_SHELL_PROTOCOL_HEAD *Shell;
    Status = gBS->LocateProtocol(&EFI_SHELL_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Shell));
    if (EFI_ERROR(Status)) {
      return Status;
    }
    auto *DevicePath = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Shell->GetDevicePathFromMap(Mapping));
    if (DevicePath == nullptr) {
      return EFI_NOT_FOUND;
    }
    Status = gBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &DevicePath, &Device);
    *Rest = Path + Colon + 1;
  } else {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded;
    Status = gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID **>(&Loaded));
    Device = EFI_ERROR(Status) ? nullptr : Loaded->DeviceHandle;
    *Rest = Path;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem;
  Status = gBS->HandleProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<VOID **>(&FileSystem));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return FileSystem->OpenVolume(FileSystem, Root);
}

// Opens DIR, making each missing directory of it on the way. Directory is
// Root itself when DIR names no directory below it.
EFI_STATUS OpenDirectory(EFI_FILE_PROTOCOL *Root, const CHAR16 *Path, EFI_FILE_PROTOCOL **Directory) {
  EFI_FILE_PROTOCOL *Current = Root;
  CHAR16 Part[PATH_MAX];
  while (TRUE) {
    while (*Path == u'\\') {
      Path++;
    }
    if (*Path == 0) {
      *Directory = Current;
      return EFI_SUCCESS;
    }
    UINTN Length = 0;
    while (Path[Length] != 0 && Path[Length] != u'\\' && Length + 1 < PATH_MAX) {
      Part[Length] = Path[Length];
      Length++;
    }
    Part[Length] = 0;
    Path += Length;
    EFI_FILE_PROTOCOL *Next = nullptr;
    // A name longer than the room for it is refused, not cut.
    EFI_STATUS Status = *Path != 0 && *Path != u'\\'
                            ? EFI_INVALID_PARAMETER
                            : Current->Open(Current, &Next, Part,
                                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                            EFI_FILE_DIRECTORY);
    if (Current != Root) {
      Current->Close(Current);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Current = Next;
  }
}

// A new file of these bytes in Directory; an old one of the name goes first.
EFI_STATUS WriteFile(EFI_FILE_PROTOCOL *Directory, const CHAR8 *Name, const VOID *Data, UINTN Size) {
  CHAR16 Name16[64];
  UINTN Length = 0;
  for (; Name[Length] != '\0' && Length + 1 < sizeof(Name16) / sizeof(Name16[0]); Length++) {
    Name16[Length] = static_cast<UINT8>(Name[Length]);
  }
  Name16[Length] = 0;
  EFI_FILE_PROTOCOL *File;
  if (!EFI_ERROR(Directory->Open(Directory, &File, Name16, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    File->Delete(File);
  }
  EFI_STATUS Status = Directory->Open(Directory, &File, Name16,
                                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Written = Size;
  Status = File->Write(File, &Written, Data);
  if (!EFI_ERROR(Status) && Written != Size) {
    Status = EFI_VOLUME_FULL;
  }
  EFI_STATUS Flushed = File->Flush(File);
  File->Close(File);
  return EFI_ERROR(Status) ? Status : Flushed;
}

// The variables that were found, as records of dmpstore -s: name size, data
// size, the name (UCS-2 with its NUL), the GUID, the attributes, the data,
// and the CRC32 of all of these.
UINT8 mVariableFile[BOARD_REPORT_VARIABLE_COUNT * (BOARD_REPORT_VARIABLE_MAX + 128)];

EFI_STATUS VariableRecords(UINTN *Size) {
  UINTN At = 0;
  for (const BOARD_REPORT_VARIABLE &Variable : mInputs.Variables) {
    if (EFI_ERROR(Variable.Status)) {
      continue;
    }
    UINT32 NameSize = static_cast<UINT32>((Length16(Variable.Name) + 1) * sizeof(CHAR16));
    UINT32 DataSize = static_cast<UINT32>(Variable.Size);
    UINT8 *Record = mVariableFile + At;
    CopyMem(Record, &NameSize, 4);
    CopyMem(Record + 4, &DataSize, 4);
    CopyMem(Record + 8, Variable.Name, NameSize);
    CopyMem(Record + 8 + NameSize, Variable.Guid, sizeof(EFI_GUID));
    CopyMem(Record + 8 + NameSize + sizeof(EFI_GUID), &Variable.Attributes, 4);
    CopyMem(Record + 12 + NameSize + sizeof(EFI_GUID), Variable.Data, DataSize);
    UINTN Covered = 12 + NameSize + sizeof(EFI_GUID) + DataSize;
    UINT32 Crc;
    EFI_STATUS Status = gBS->CalculateCrc32(Record, Covered, &Crc);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    CopyMem(Record + Covered, &Crc, 4);
    At += Covered + 4;
  }
  *Size = At;
  return EFI_SUCCESS;
}

EFI_STATUS WriteOutputs(EFI_HANDLE ImageHandle, const CHAR16 *Path, UINTN DocumentLength) {
  EFI_FILE_PROTOCOL *Root;
  const CHAR16 *Rest;
  EFI_STATUS Status = OpenFileSystem(ImageHandle, Path, &Root, &Rest);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Directory;
  Status = OpenDirectory(Root, Rest, &Directory);
  if (!EFI_ERROR(Status)) {
    Status = WriteFile(Directory, BOARD_REPORT_FILE_JSON, mDocument, DocumentLength);
    UINTN Size = 0;
    if (!EFI_ERROR(Status)) {
      Status = VariableRecords(&Size);
    }
    // An empty variables file when none was found: the simulator then boots
    // with its defaults, and the report says each variable was absent.
    if (!EFI_ERROR(Status)) {
      Status = WriteFile(Directory, BOARD_REPORT_FILE_VARIABLES, mVariableFile, Size);
    }
    if (!EFI_ERROR(Status) && !EFI_ERROR(mInputs.DsdtStatus)) {
      Status = WriteFile(Directory, BOARD_REPORT_FILE_DSDT, mInputs.Dsdt, mInputs.DsdtLength);
    }
    if (Directory != Root) {
      Directory->Close(Directory);
    }
  }
  Root->Close(Root);
  return Status;
}

VOID PrintStatusLine(const CHAR8 *What, EFI_STATUS Status) {
  CHAR8 Line[96];
  UINTN Length = 0;
  for (const CHAR8 *Part = What; *Part != '\0' && Length + 20 < sizeof(Line); Part++) {
    Line[Length++] = *Part;
  }
  Line[Length++] = '0';
  Line[Length++] = 'x';
  for (INTN Shift = 60; Shift >= 0; Shift -= 4) {
    Line[Length++] = "0123456789ABCDEF"[(Status >> Shift) & 0xF];
  }
  Line[Length++] = '\n';
  Line[Length] = '\0';
  Print(Line);
}

}  // namespace

EFI_STATUS EFIAPI DriverEntryRoutine(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  const CHAR16 *Output = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters;
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID,
                                     reinterpret_cast<VOID **>(&Parameters)))) {
    for (UINTN Index = 1; Index < Parameters->Argc; Index++) {
      const CHAR16 *Argument = Parameters->Argv[Index];
      if ((Argument[0] == u'-' && (Argument[1] == u'o' || Argument[1] == u'O') && Argument[2] == 0) &&
          Index + 1 < Parameters->Argc && Output == nullptr) {
        Output = Parameters->Argv[++Index];
      } else {
        Print("usage: BoardLayerReport.efi [-o DIR]\n"
              "  prints the board layer's facts as JSON; -o DIR also writes " BOARD_REPORT_FILE_JSON ", "
              BOARD_REPORT_FILE_VARIABLES " (dmpstore -s records) and " BOARD_REPORT_FILE_DSDT " to DIR\n");
        return EFI_INVALID_PARAMETER;
      }
    }
  }

  BOARD_JSON Json(mDocument, sizeof(mDocument));
  WriteBoardReport(Json, &mInputs);
  if (Json.Overflow) {
    PrintStatusLine("BoardLayerReport: the document does not fit its buffer: ", EFI_BUFFER_TOO_SMALL);
    return EFI_BUFFER_TOO_SMALL;
  }
  Print("\n" BOARD_REPORT_BEGIN_MARKER "\n");
  Print(mDocument);
  Print(BOARD_REPORT_END_MARKER "\n");
  if (Output != nullptr) {
    EFI_STATUS Status = WriteOutputs(ImageHandle, Output, Json.Length);
    if (EFI_ERROR(Status)) {
      PrintStatusLine("BoardLayerReport: writing the files failed: ", Status);
      return Status;
    }
  }
  return EFI_SUCCESS;
}
