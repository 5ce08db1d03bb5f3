// The variable store and the GetVariable/SetVariable services over it.
#include "VariableStore.h"

#include <algorithm>

#include "DxeCore.h"

namespace sim {

// The key is the GUID's 16 raw bytes followed by the name's UTF-16 code units as bytes; because
// the GUID part has a fixed length, two different (name, GUID) pairs never produce the same key.
std::string VariableStore::Key(const std::u16string &Name, const EFI_GUID &Guid) {
  std::string Result(reinterpret_cast<const char *>(&Guid), sizeof(Guid));
  Result.append(reinterpret_cast<const char *>(Name.data()), Name.size() * 2);
  return Result;
}
void VariableStore::Set(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data,
                        UINT32 Attributes) {
  // Replaces any existing entry whole, data and attributes alike; the entry keeps the name and
  // GUID so Names can list them without decoding the key.
  Variables[Key(Name, Guid)] = {Name, Guid, {Attributes, std::move(Data)}};
}
void VariableStore::Erase(const std::u16string &Name, const EFI_GUID &Guid) { Variables.erase(Key(Name, Guid)); }
const Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  auto Found = Variables.find(Key(Name, Guid));
  return Found == Variables.end() ? nullptr : &Found->second.Value;
}
Variable *VariableStore::Find(const std::u16string &Name, const EFI_GUID &Guid) {
  auto Found = Variables.find(Key(Name, Guid));
  return Found == Variables.end() ? nullptr : &Found->second.Value;
}
// Lists every stored variable in the order the store iterates its keys.
std::vector<std::pair<std::u16string, EFI_GUID>> VariableStore::Names() const {
  std::vector<std::pair<std::u16string, EFI_GUID>> Result;
  for (const auto &Entry : Variables) {
    Result.push_back({Entry.second.Name, Entry.second.Guid});
  }
  return Result;
}

// Widens each char into one code unit, so only ASCII text maps faithfully.
std::u16string Utf16(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }
std::string Narrow(const std::u16string &Text) {
  std::string Result;
  for (char16_t C : Text) {
    // Any code unit outside ASCII becomes '?', e.g. a name holding an accented letter prints with
    // '?' in its place; used only for trace detail.
    Result += C < 0x80 ? static_cast<char>(C) : '?';
  }
  return Result;
}

static std::u16string NameOf(const CHAR16 *Name) {
  std::u16string Result;
  // A NULL name yields an empty string; otherwise code units are taken up to the terminating zero.
  for (; Name != nullptr && *Name != 0; Name++) {
    Result += *Name;
  }
  return Result;
}

EFI_STATUS DxeCore::DoGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                  void *Data) {
  // The checks run before the name is read, so the recorded detail is empty for these failures.
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    return Record("GetVariable", "", EFI_INVALID_PARAMETER);
  }
  std::u16string Key = NameOf(Name);
  // The detail shows the room the caller offered, taken before DataSize is updated.
  std::string Detail = "\"" + Narrow(Key) + "\", room " + std::to_string(*DataSize);
  const Variable *Var = VarStore.Find(Key, *Guid);
  if (Var == nullptr) {
    return Record("GetVariable", Detail, EFI_NOT_FOUND);
  }
  // Size is checked before Data, so a probe with room 0 and Data NULL for an 8-byte variable gets
  // DataSize set to 8 and EFI_BUFFER_TOO_SMALL; a zero-length variable still needs a non-NULL
  // Data.
  if (*DataSize < Var->Data.size()) {
    *DataSize = Var->Data.size();
    return Record("GetVariable", Detail + ", needs " + std::to_string(Var->Data.size()), EFI_BUFFER_TOO_SMALL);
  }
  if (Data == nullptr) {
    return Record("GetVariable", Detail, EFI_INVALID_PARAMETER);
  }
  // An empty variable's data() may be NULL, which memcpy must not be given.
  std::copy(Var->Data.begin(), Var->Data.end(), static_cast<uint8_t *>(Data));
  *DataSize = Var->Data.size();
  // Attributes is optional; when it is NULL only the data and size are returned.
  if (Attributes != nullptr) {
    *Attributes = Var->Attributes;
  }
  return Record("GetVariable", Detail + ", got " + std::to_string(Var->Data.size()), EFI_SUCCESS);
}

EFI_STATUS DxeCore::DoSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                  const void *Data) {
  // An empty name is rejected just like a NULL one.
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr) {
    return Record("SetVariable", "", EFI_INVALID_PARAMETER);
  }
  std::u16string Key = NameOf(Name);
  std::string Detail = "\"" + Narrow(Key) + "\", " + std::to_string(DataSize) + " bytes, attributes " + Hex(Attributes);
  Variable *Existing = VarStore.Find(Key, *Guid);
  // A write is a delete when it carries no data or sets neither access bit: 4 bytes with only
  // EFI_VARIABLE_NON_VOLATILE set removes the variable instead of storing it.
  bool Delete = DataSize == 0 || (Attributes & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0;
  if (Delete) {
    // Deleting a variable that is not there fails with EFI_NOT_FOUND; a delete that finds one
    // erases it whatever attributes it was stored with.
    if (Existing == nullptr) {
      return Record("SetVariable", Detail, EFI_NOT_FOUND);
    }
    VarStore.Erase(Key, *Guid);
    return Record("SetVariable", Detail + " (deleted)", EFI_SUCCESS);
  }
  // A NULL Data matters only once the write is known not to be a delete; runtime access without
  // boot-service access is refused.
  if (Data == nullptr || ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
                          !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))) {
    return Record("SetVariable", Detail, EFI_INVALID_PARAMETER);
  }
  if (Existing != nullptr && Existing->Attributes != Attributes) {
    // A variable's attributes cannot be changed by rewriting it.
    return Record("SetVariable", Detail + " (attributes differ)", EFI_INVALID_PARAMETER);
  }
  auto *Bytes = static_cast<const uint8_t *>(Data);
  // The store takes its own copy of DataSize bytes, so the caller's buffer may change or go away
  // after the call.
  VarStore.Set(Key, *Guid, std::vector<uint8_t>(Bytes, Bytes + DataSize), Attributes);
  return Record("SetVariable", Detail, EFI_SUCCESS);
}

}  // namespace sim
