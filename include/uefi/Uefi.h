// Everything of the UEFI, PI and ACPI definitions that a driver of this board
// layer may use.
#pragma once

#include "UefiBaseType.h"
#include "UefiSpec.h"
#include "Acpi.h"
#include "AcpiSdt.h"
#include "DevicePath.h"
#include "Pcd.h"
#include "SmbusHc.h"
