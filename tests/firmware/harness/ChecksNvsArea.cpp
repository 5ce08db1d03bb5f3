// NvsAreaDxe and SmbNvsAreaDxe: the NVS page, the GANV patch, the area, the battery probe.
#include "ScenarioSupport.h"

namespace scenario {

// Runs straight after NvsAreaDxe loads, because the DSDT expectation is built from this driver's
// own area; once the next driver loads, GANV refers to another page and this comparison would
// fail.
VOID CheckNvsAreaAfterItsLoad() {
  // Checked now: the battery-probing driver, loaded next, points GANV at its own page.
  CHECK Check("NvsAreaDxe.GanvPointsAtItsPageWithValidChecksum");
  const INSTALLED *Nvs = FindInstalled(NVS_AREA, NVS_AREA_PROTOCOL_GUID);
  if (Check.That(Nvs != nullptr, Describe().Add("NVS_AREA_PROTOCOL not installed"))) {
    // BuildExpectedDsdt fills mExpected from the area address and ExpectDsdt compares the table
    // with it. This runs only when the lookup found the protocol, so a missing install gives one
    // failure and the null Interface is never read.
    BuildExpectedDsdt(static_cast<NVS_AREA_PROTOCOL *>(Nvs->Interface)->Area);
    ExpectDsdt(Check, mExpected);
  }
}

// Shared by both NVS area drivers. It confirms four things: the protocol sits on the image's own
// handle, its record lies inside the image, and Area is one ACPI NVS page below 4 GiB that matches
// the driver's AllocatePages result and the platform memory map. It returns early when the image
// is not needed or the protocol is absent, since every later step reads the interface.
VOID CheckNvsPage(const CHAR8 *Name, IMAGE_INDEX Image) {
  CHECK Check(Name);
  if (!Check.Needs(Image)) {
    return;
  }
  const INSTALLED *Entry = FindInstalled(Image, NVS_AREA_PROTOCOL_GUID);
  if (!Check.That(Entry != nullptr, Describe().Add("NVS_AREA_PROTOCOL not installed"))) {
    return;
  }
  Check.That(Entry->Handle == mImages[Image].Handle, Describe().Add("not installed on the image handle"));
  Check.That(InsideImage(Entry->Interface, Image), Describe().Add("interface record outside the image"));
  UINT64 Area = static_cast<NVS_AREA_PROTOCOL *>(Entry->Interface)->Area;
  // Area must be nonzero, page aligned and end at or below 0xFFFFFFFF. For example, 0x7FFFF000
  // ends at 0x7FFFFFFF and passes, while 0xFFFFF001 fails the alignment test.
  Check.That(Area != 0 && (Area & (EFI_PAGE_SIZE - 1)) == 0 && Area + EFI_PAGE_SIZE - 1 <= 0xFFFFFFFFULL,
             Describe().Add("Area ").Hex(Area).Add(" is not a page below 4 GiB"));
  const SERVICE_CALL *Pages = FindCall(Image, LoadPhase(Image), SERVICE_ALLOCATE_PAGES);
  if (Check.That(Pages != nullptr, Describe().Add("no AllocatePages"))) {
    // Arg[4] holds the address AllocatePages returned, so the equality ties the published Area to
    // this very allocation.
    Check.That(Pages->Arg[0] == AllocateMaxAddress && Pages->Arg[1] == EfiACPIMemoryNVS && Pages->Arg[2] == 1 &&
                   Pages->Arg[3] == 0xFFFFFFFFULL && Pages->Arg[4] == Area,
               Describe()
                   .Add("AllocatePages(type ")
                   .Dec(Pages->Arg[0])
                   .Add(", memory ")
                   .Dec(Pages->Arg[1])
                   .Add(", ")
                   .Dec(Pages->Arg[2])
                   .Add(" page, max ")
                   .Hex(Pages->Arg[3])
                   .Add(") -> ")
                   .Hex(Pages->Arg[4]));
  }
  // Type starts at EfiMaxMemoryType, so a lookup that leaves it unset can never pass as
  // EfiACPIMemoryNVS.
  EFI_MEMORY_TYPE Type = EfiMaxMemoryType;
  EFI_STATUS Status = PlatformMemoryType(Area, &Type);
  Check.That(Status == EFI_SUCCESS && Type == EfiACPIMemoryNVS,
             Describe().Add("memory map: ").Status(Status).Add(", type ").Dec(Type));
}

// Checks both drivers in load order. The SMB checks further down read the second driver's area
// through one lookup made after NvsAreaDxe's checks.
VOID CheckNvsAreas() {
  CheckNvsPage("NvsAreaDxe.PublishesAcpiNvsPageBelow4GiB", NVS_AREA);
  {
    CHECK Check("NvsAreaDxe.AreaStaysClear");
    if (Check.Needs(NVS_AREA)) {
      const INSTALLED *Entry = FindInstalled(NVS_AREA, NVS_AREA_PROTOCOL_GUID);
      if (Check.That(Entry != nullptr, Describe().Add("NVS_AREA_PROTOCOL not installed"))) {
        // Area is a physical address used directly as a pointer, so its first four bytes are read
        // in place and must still be zero.
        auto *Area = reinterpret_cast<const UINT8 *>(static_cast<NVS_AREA_PROTOCOL *>(Entry->Interface)->Area);
        Check.That(Area[0] == 0 && Area[1] == 0 && Area[2] == 0 && Area[3] == 0,
                   Describe().Add("area holds ").Bytes(Area, 4));
      }
    }
  }
  CheckNvsPage("SmbNvsAreaDxe.PublishesAcpiNvsPageBelow4GiB", SMB_NVS_AREA);
  // Looked up once for the three checks below. Area stays null when SmbNvsAreaDxe installed
  // nothing, and each check tests for that before reading it.
  const INSTALLED *Entry = FindInstalled(SMB_NVS_AREA, NVS_AREA_PROTOCOL_GUID);
  const UINT8 *Area = Entry != nullptr
                          ? reinterpret_cast<const UINT8 *>(static_cast<NVS_AREA_PROTOCOL *>(Entry->Interface)->Area)
                          : nullptr;
  {
    CHECK Check("SmbNvsAreaDxe.GanvRepointedAtItsPage");
    if (Check.Needs(SMB_NVS_AREA) && Check.That(Area != nullptr, Describe().Add("NVS_AREA_PROTOCOL not installed"))) {
      const INSTALLED *First = FindInstalled(NVS_AREA, NVS_AREA_PROTOCOL_GUID);
      // Passes when NvsAreaDxe published nothing; otherwise the two Area values must differ.
      Check.That(First == nullptr ||
                     static_cast<NVS_AREA_PROTOCOL *>(First->Interface)->Area != reinterpret_cast<UINT64>(Area),
                 Describe().Add("both drivers got the same page"));
      // The state after the last NVS area driver, before anything at ReadyToBoot.
      BuildExpectedDsdt(reinterpret_cast<UINT64>(Area));
      ExpectDsdt(Check, mExpected);
    }
  }
  {
    CHECK Check("SmbNvsAreaDxe.SetupOptionsAndProbeResultInArea");
    if (Check.Needs(SMB_NVS_AREA) && Check.That(Area != nullptr, Describe().Add("NVS_AREA_PROTOCOL not installed"))) {
      // The four bytes are expected to hold two Setup options, then the probe's present flag and
      // its device value.
      const UINT8 Expected[4] = {SETUP_OPTION0, SETUP_OPTION1, EXPECTED_SBS_PRESENT, EXPECTED_SBS_DEVICE};
      Check.That(BytesEqual(Area, Expected, 4),
                 Describe().Add("area holds ").Bytes(Area, 4).Add(", expected ").Bytes(Expected, 4));
    }
  }
  {
    CHECK Check("SmbNvsAreaDxe.ProbesSmartBatteriesOnSecondController");
    if (Check.Needs(SMB_NVS_AREA)) {
      UINTN First = 0;
      // Skips the transactions logged before SmbNvsAreaDxe's load phase, so First indexes its
      // first probe. If there is none, First equals the count and the loop below reads nothing.
      while (First < SmbusTransactionCount() && SmbusTransactionAt(First).Phase != LoadPhase(SMB_NVS_AREA)) {
        First++;
      }
      // The word reads deliver each device's register low byte first; what
      // the charger's read left in the shared buffer is what the block write
      // then sends. The driver clears that buffer before the first probe, so
      // the third byte, which no read fills, goes out as 0.
      const UINT16 Selector = SmartBatteryGetWord(BATTERIES[0], 0x01);
      const UINT16 Charger = SmartBatteryGetWord(BATTERIES[1], 0x13);
      const UINT16 Battery = SmartBatteryGetWord(BATTERIES[3], 0x20);
      const UINT8 ChargerLo = static_cast<UINT8>(Charger), ChargerHi = static_cast<UINT8>(Charger >> 8);
      const EXPECTED_TRANSACTION Expected[] = {
          {SMBUS_SBS_IO_BASE, 0x0A, 0x01, EfiSmbusReadWord, 2,
           {static_cast<UINT8>(Selector), static_cast<UINT8>(Selector >> 8)}, 2, EFI_SUCCESS},
          {SMBUS_SBS_IO_BASE, 0x09, 0x13, EfiSmbusReadWord, 2, {ChargerLo, ChargerHi}, 2, EFI_SUCCESS},
          {SMBUS_SBS_IO_BASE, 0x10, 0x01, EfiSmbusWriteBlock, 3, {ChargerLo, ChargerHi, 0x00}, 3, EFI_DEVICE_ERROR},
          {SMBUS_SBS_IO_BASE, 0x0B, 0x20, EfiSmbusReadWord, 10,
           {static_cast<UINT8>(Battery), static_cast<UINT8>(Battery >> 8)}, 2, EFI_SUCCESS},
      };
      // The count is checked apart from the loop, so extra transactions at load fail even when the
      // first four match.
      UINTN InPhase = SmbusTransactionsInPhase(LoadPhase(SMB_NVS_AREA));
      Check.That(InPhase == 4, Describe().Dec(InPhase).Add(" transaction(s) at load, expected 4"));
      // Bounded both by 4 and by the log size, so a short log reports fewer probes instead of
      // reading past its end. Each probe must also come from SmbNvsAreaDxe's own image.
      for (UINTN Index = 0; Index < 4 && First + Index < SmbusTransactionCount(); Index++) {
        const SMBUS_TRANSACTION &T = SmbusTransactionAt(First + Index);
        HARNESS_LINE Detail;
        Detail.Add("probe ").Dec(Index + 1).Add(": ");
        AddTransaction(Detail, T);
        Check.That(Matches(T, Expected[Index]) && ImageOfCaller(T.Caller, T.Phase) == &mImages[SMB_NVS_AREA],
                   Detail);
      }
      // The probes go to SMBUS_SBS_IO_BASE, so afterwards the controller's base must be back at
      // the primary one.
      Check.That(gHarnessSmbus.IoBase == SMBUS_PRIMARY_IO_BASE,
                 Describe().Add("I/O base left at ").Hex(gHarnessSmbus.IoBase, 4));
    }
  }
}
}  // namespace scenario
