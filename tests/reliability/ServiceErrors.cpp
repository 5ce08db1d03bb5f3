/*
 * Looks up a service, by the name the simulator's trace gives it, in a fixed table of the error
 * statuses the UEFI and PI specifications allow it to return. The result keeps two empty cases
 * apart. Known is false for a name missing from the table, while a listed service with an empty
 * list cannot fail. Statuses keep the table's order, and callers such as the sweep take the front
 * one when only one status is wanted.
 */
#include "ServiceErrors.h"

#include <map>

namespace reliability {

// The table is a function-local static, so it is built once, on the first call, and later calls
// only search it.
ServiceErrors ErrorsOf(const std::string &Service) {
  // Boot and runtime services from the UEFI specification's status tables;
  // the SMBus host controller and ACPI SDT protocols from the PI
  // specification, as is PCD_PROTOCOL's GetNextToken. Services listed without statuses (CloseEvent, SignalEvent,
  // Stall) only ever return EFI_SUCCESS, and CopyMem, SetMem and the PCD
  // getters return no status at all.
  static const std::map<std::string, std::vector<EFI_STATUS>> Table = {
      {"AllocatePages", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER, EFI_NOT_FOUND}},
      {"FreePages", {EFI_NOT_FOUND, EFI_INVALID_PARAMETER}},
      {"AllocatePool", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"FreePool", {EFI_INVALID_PARAMETER}},
      {"CreateEvent", {EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES}},
      {"CreateEventEx", {EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES}},
      {"CloseEvent", {}},
      {"SignalEvent", {}},
      {"CheckEvent", {EFI_NOT_READY, EFI_INVALID_PARAMETER}},
      {"InstallProtocolInterface", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"UninstallProtocolInterface", {EFI_NOT_FOUND, EFI_ACCESS_DENIED, EFI_INVALID_PARAMETER}},
      {"ReinstallProtocolInterface", {EFI_NOT_FOUND, EFI_ACCESS_DENIED, EFI_INVALID_PARAMETER}},
      {"HandleProtocol", {EFI_UNSUPPORTED, EFI_INVALID_PARAMETER}},
      {"OpenProtocol", {EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_ACCESS_DENIED, EFI_ALREADY_STARTED}},
      {"RegisterProtocolNotify", {EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"LocateHandle", {EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER}},
      {"LocateHandleBuffer", {EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES}},
      {"LocateProtocol", {EFI_INVALID_PARAMETER, EFI_NOT_FOUND}},
      {"ProtocolsPerHandle", {EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES}},
      {"InstallMultipleProtocolInterfaces", {EFI_ALREADY_STARTED, EFI_OUT_OF_RESOURCES, EFI_INVALID_PARAMETER}},
      {"UninstallMultipleProtocolInterfaces", {EFI_INVALID_PARAMETER}},
      {"Stall", {}},
      {"CopyMem", {}},
      {"SetMem", {}},
      {"GetVariable",
       {EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR, EFI_SECURITY_VIOLATION}},
      {"SetVariable",
       {EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES, EFI_DEVICE_ERROR, EFI_WRITE_PROTECTED, EFI_SECURITY_VIOLATION,
        EFI_NOT_FOUND}},
      {"SmbusHc.Execute",
       {EFI_CRC_ERROR, EFI_TIMEOUT, EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_BUFFER_TOO_SMALL}},
      {"AcpiSdt.GetAcpiTable", {EFI_NOT_FOUND}},
      {"Pcd.Get8", {}},
      {"Pcd.GetNextToken", {EFI_NOT_FOUND}},
  };
  auto Found = Table.find(Service);
  // For example, GetNextMonotonicCount is not listed and yields {false, {}}, while Stall yields
  // {true, {}}. A caller that looked only at Statuses would treat both as services that cannot
  // fail.
  if (Found == Table.end()) {
    return {false, {}};
  }
  // The list is returned by value, so a caller may truncate its copy, as the sweep does, without
  // touching the table.
  return {true, Found->second};
}

}  // namespace reliability
