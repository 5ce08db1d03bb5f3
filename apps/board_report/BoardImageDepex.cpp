// Whether the platform's firmware volumes carry a board image's file, and
// its dependency expression read back and evaluated; see BoardLayerFacts.h.
#include "BoardDepex.h"
#include "BoardLayerFacts.h"
#include "uefi/FirmwareVolume2.h"

namespace {

// One work area handed to every BoardDepexDecode call, so calls of GatherImageDepex share it and
// must not overlap.
BOARD_DEPEX_WORK mDepexWork;

// The decoder's test for a protocol: it counts as installed when LocateProtocol finds any instance
// of it now; Context is not used.
BOOLEAN ProtocolInstalled(const EFI_GUID &Guid, VOID *Context) {
  (VOID) Context;
  VOID *Interface;
  return !EFI_ERROR(gBS->LocateProtocol(&Guid, nullptr, &Interface));
}

}  // namespace

VOID GatherImageDepex(const BOARD_IMAGE_FILE &Image, BOARD_IMAGE_DEPEX_FACTS *Facts) {
  // These defaults are what the caller sees when LocateHandleBuffer fails or no volume carries the
  // file: not carried, EFI_NOT_FOUND, and two empty texts.
  Facts->Carried = FALSE;
  Facts->DepexStatus = EFI_NOT_FOUND;
  Facts->Text[0] = '\0';
  Facts->Missing[0] = '\0';
  UINTN Count;
  EFI_HANDLE *Handles;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, nullptr, &Count, &Handles))) {
    return;
  }
  // The loop ends after the first volume that carries the file, even when that volume's depex
  // section cannot be read, so later volumes are never tried.
  for (UINTN Index = 0; Index < Count && !Facts->Carried; Index++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID,
                                      reinterpret_cast<VOID **>(&Volume)))) {
      continue;
    }
    // With no buffer, ReadFile only tells whether the volume has the file.
    VOID *Nothing = nullptr;
    UINTN FileSize = 0;
    EFI_FV_FILETYPE Type;
    EFI_FV_FILE_ATTRIBUTES Attributes;
    UINT32 Authentication;
    if (EFI_ERROR(Volume->ReadFile(Volume, &Image.FileGuid, &Nothing, &FileSize, &Type, &Attributes,
                                   &Authentication))) {
      continue;
    }
    Facts->Carried = TRUE;
    VOID *Section = nullptr;
    UINTN SectionSize = 0;
    Facts->DepexStatus = Volume->ReadSection(Volume, &Image.FileGuid, BOARD_EFI_SECTION_DXE_DEPEX, 0, &Section,
                                             &SectionSize, &Authentication);
    if (EFI_ERROR(Facts->DepexStatus)) {
      continue;
    }
    // Result points the decoder at Facts' own arrays, so its text and missing list land there
    // directly, bounded by the sizes passed below.
    BOARD_DEPEX_RESULT Result = {FALSE, Facts->Text, Facts->Missing};
    Facts->DepexStatus = BoardDepexDecode(static_cast<const UINT8 *>(Section), SectionSize, ProtocolInstalled,
                                          nullptr, mDepexWork, Result, sizeof(Facts->Text), sizeof(Facts->Missing));
    // ReadSection was given a NULL Section, so it allocated the buffer for the caller, and it is
    // freed here.
    gBS->FreePool(Section);
  }
  gBS->FreePool(Handles);
}
