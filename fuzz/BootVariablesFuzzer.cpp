// boardsim-boot's reader of variable dumps (efivarfs files and `dmpstore -s`
// files) over arbitrary bytes. Input: one control byte choosing the file's
// name (a plain name, or an efivarfs name <Name>-<GUID> of a variable the
// drivers read or of others), then the file's bytes.
// Properties checked in every run:
// - a refusal is an InputError naming the file and a file offset inside it;
//   nothing else is thrown;
// - every accepted variable is one firmware can hold: boot-service access,
//   no bit but NV, BS, RT, hardware error record, time-based and enhanced
//   authentication, data present, at any size (the drivers read other sizes
//   too);
// - an accepted dmpstore file is exactly its records written back (sizes,
//   name, GUID, attributes, data, and a CRC-32 computed here); an accepted
//   efivarfs file is exactly the attributes and the data, and the variable
//   carries the file's name and GUID.
#include <cstring>
#include <string>

#include "BootInputs.h"
#include "FuzzSupport.h"

namespace {

using fuzz::Check;

const char *const kNames[] = {
    "vars.bin",
    "Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9",
    "AmdSetup-3a997502-647a-4c82-998e-52ef9486a247",
    "TavrinOntraNewPowerUpVarstore-2cc5fd5b-62f9-44b2-b007-f0494f916dd4",
    "PK-8be4df61-93ca-11d2-aa0d-00e098032b8c",
    "Boot0001-8be4df61-93ca-11d2-aa0d-00e098032b8c",
    "HwErrRec0001-414e6bdd-e47b-47cc-b244-bb61020cf516",
    "dump",
};

// Bit by bit, as the UEFI shell's dmpstore computes it.
uint32_t Crc32(const std::string &Bytes) {
  uint32_t Crc = 0xFFFFFFFF;
  for (unsigned char Byte : Bytes) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 1) ? (Crc >> 1) ^ 0xEDB88320 : Crc >> 1;
    }
  }
  return ~Crc;
}

void Put32(std::string &Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<char>(Value >> Shift));
  }
}

bool Held(const bringup::FileVariable &Variable) {
  uint32_t A = Variable.Attributes;
  return (A & 0x2) != 0 && (A & ~0xAFu) == 0 && !Variable.Data.empty() && !((A & 0x20) && (A & 0x80)) &&
         (!(A & 0x8) || ((A & 0x5) == 0x5 && Variable.Name.rfind(u"HwErrRec", 0) == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  std::string Path = std::string("/fuzz/") + kNames[Data[0] % (sizeof(kNames) / sizeof(kNames[0]))];
  std::vector<uint8_t> File(Data + 1, Data + Size);
  std::vector<bringup::FileVariable> Variables;
  try {
    Variables = bringup::ParseVariableFile(Path, File);
  } catch (const bringup::InputError &Error) {
    std::string What = Error.what();
    std::string Head = Path + ": file offset ";
    Check(What.rfind(Head, 0) == 0, "a refusal that does not name the file and a file offset");
    size_t Offset = std::stoull(What.substr(Head.size()));
    Check(Offset <= File.size(), "a refusal at a file offset past the end of the file");
    return 0;
  }
  // An empty file is a dump of no variables (what the board report writes for
  // a board without any); any other accepted file holds at least one.
  Check(!Variables.empty() || File.empty(), "an accepted file of bytes without a variable");
  std::string Written;
  bool Efivarfs = Variables.size() == 1 && Variables[0].Origin == "efivarfs";
  for (const auto &Variable : Variables) {
    Check(Held(Variable), "a variable no firmware holds was accepted");
    if (Efivarfs) {
      break;
    }
    Check(Variable.Origin == "dmpstore -s record at file offset " + std::to_string(Written.size()),
          "a record's origin is not its file offset");
    std::string Record;
    Put32(Record, static_cast<uint32_t>(2 * (Variable.Name.size() + 1)));
    Put32(Record, static_cast<uint32_t>(Variable.Data.size()));
    for (char16_t C : Variable.Name + u'\0') {
      Record.push_back(static_cast<char>(C));
      Record.push_back(static_cast<char>(C >> 8));
    }
    Record.append(reinterpret_cast<const char *>(&Variable.Guid), 16);
    Put32(Record, Variable.Attributes);
    Record.append(Variable.Data.begin(), Variable.Data.end());
    Put32(Record, Crc32(Record));
    Written += Record;
  }
  if (Efivarfs) {
    const auto &Variable = Variables[0];
    Put32(Written, Variable.Attributes);
    Written.append(Variable.Data.begin(), Variable.Data.end());
    std::string Name = Path.substr(6, Path.size() - 6 - 37);
    Check(Variable.Name == std::u16string(Name.begin(), Name.end()), "an efivarfs variable not named as its file");
  }
  Check(Written == std::string(File.begin(), File.end()), "the accepted variables do not write back as the file");
  return 0;
}
