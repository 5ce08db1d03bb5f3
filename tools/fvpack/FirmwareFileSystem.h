// Firmware volume and firmware file system structures, as flash holds them.
//
// All multi-byte fields are little-endian; the tool runs on x86-64 hosts and
// copies these structures in and out of byte buffers with memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the flash structures are copied as host integers");

namespace fvpack {

using Bytes = std::vector<uint8_t>;

struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  bool operator==(const Guid &Other) const;
  bool operator!=(const Guid &Other) const { return !(*this == Other); }
  // Registry format, e.g. 8C8CE578-8A3D-4F1C-9935-896185C32DD3.
  std::string ToString() const;
  // Throws FormatError on anything but the registry format.
  static Guid Parse(const std::string &Text);
};
static_assert(sizeof(Guid) == 16);

// A refusal: what was wrong, where. Every reader and writer check throws it.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

#pragma pack(push, 1)

struct FvBlockMapEntry {
  uint32_t NumBlocks;
  uint32_t Length;
};
static_assert(sizeof(FvBlockMapEntry) == 8);

struct FirmwareVolumeHeader {
  uint8_t ZeroVector[16];
  Guid FileSystemGuid;
  uint64_t FvLength;
  uint32_t Signature;
  uint32_t Attributes;
  uint16_t HeaderLength;
  uint16_t Checksum;
  uint16_t ExtHeaderOffset;
  uint8_t Reserved;
  uint8_t Revision;
  // The block map follows, closed by an entry of zeros.
};
static_assert(offsetof(FirmwareVolumeHeader, FileSystemGuid) == 0x10);
static_assert(offsetof(FirmwareVolumeHeader, FvLength) == 0x20);
static_assert(offsetof(FirmwareVolumeHeader, Signature) == 0x28);
static_assert(offsetof(FirmwareVolumeHeader, Attributes) == 0x2C);
static_assert(offsetof(FirmwareVolumeHeader, HeaderLength) == 0x30);
static_assert(offsetof(FirmwareVolumeHeader, Checksum) == 0x32);
static_assert(offsetof(FirmwareVolumeHeader, ExtHeaderOffset) == 0x34);
static_assert(offsetof(FirmwareVolumeHeader, Revision) == 0x37);
static_assert(sizeof(FirmwareVolumeHeader) == 0x38);

struct FirmwareVolumeExtHeader {
  Guid FvName;
  uint32_t ExtHeaderSize;
};
static_assert(sizeof(FirmwareVolumeExtHeader) == 20);

struct FfsFileHeader {
  Guid Name;
  uint8_t HeaderChecksum;
  uint8_t FileChecksum;
  uint8_t Type;
  uint8_t Attributes;
  uint8_t Size[3];
  uint8_t State;
};
static_assert(offsetof(FfsFileHeader, HeaderChecksum) == 0x10);
static_assert(offsetof(FfsFileHeader, FileChecksum) == 0x11);
static_assert(offsetof(FfsFileHeader, Type) == 0x12);
static_assert(offsetof(FfsFileHeader, Attributes) == 0x13);
static_assert(offsetof(FfsFileHeader, Size) == 0x14);
static_assert(offsetof(FfsFileHeader, State) == 0x17);
static_assert(sizeof(FfsFileHeader) == 24);

// With FFS_ATTRIB_LARGE_FILE the 24-bit size is zero and this one counts.
struct FfsFileHeader2 {
  FfsFileHeader Base;
  uint64_t ExtendedSize;
};
static_assert(offsetof(FfsFileHeader2, ExtendedSize) == 0x18);
static_assert(sizeof(FfsFileHeader2) == 32);

struct CommonSectionHeader {
  uint8_t Size[3];
  uint8_t Type;
};
static_assert(sizeof(CommonSectionHeader) == 4);

// A 24-bit size of 0xFFFFFF says the 32-bit size follows.
struct CommonSectionHeader2 {
  CommonSectionHeader Base;
  uint32_t ExtendedSize;
};
static_assert(sizeof(CommonSectionHeader2) == 8);

struct GuidDefinedSectionHeader {
  CommonSectionHeader Base;
  Guid SectionDefinitionGuid;
  uint16_t DataOffset;
  uint16_t Attributes;
};
static_assert(offsetof(GuidDefinedSectionHeader, SectionDefinitionGuid) == 4);
static_assert(offsetof(GuidDefinedSectionHeader, DataOffset) == 20);
static_assert(offsetof(GuidDefinedSectionHeader, Attributes) == 22);
static_assert(sizeof(GuidDefinedSectionHeader) == 24);

#pragma pack(pop)

constexpr uint32_t FV_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr uint8_t FV_REVISION = 2;
constexpr uint32_t FVB2_ERASE_POLARITY = 0x00000800;

// FFS2: files up to 16 MiB; FFS3 adds large files.
constexpr Guid FFS2_FILE_SYSTEM_GUID = {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
constexpr Guid FFS3_FILE_SYSTEM_GUID = {0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};
// A variable store volume's file system: not files but variable records.
constexpr Guid NV_DATA_FILE_SYSTEM_GUID = {0xFFF12B8D, 0x7696, 0x4C8B, {0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50}};
// GUID-defined section whose data is an LZMA stream with a 13-byte header.
constexpr Guid LZMA_SECTION_GUID = {0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};

// The file that ends the boot volume, its last bytes at 4 GiB.
constexpr Guid VOLUME_TOP_FILE_GUID = {0x1BA0062E, 0xC779, 0x4582, {0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09}};

constexpr uint8_t FV_FILETYPE_RAW = 0x01;
constexpr uint8_t FV_FILETYPE_FREEFORM = 0x02;
constexpr uint8_t FV_FILETYPE_SECURITY_CORE = 0x03;
constexpr uint8_t FV_FILETYPE_PEI_CORE = 0x04;
constexpr uint8_t FV_FILETYPE_DXE_CORE = 0x05;
constexpr uint8_t FV_FILETYPE_DRIVER = 0x07;
constexpr uint8_t FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
constexpr uint8_t FV_FILETYPE_FFS_PAD = 0xF0;

constexpr uint8_t FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr uint8_t FFS_ATTRIB_CHECKSUM = 0x40;
// File checksum of a file whose data is not summed.
constexpr uint8_t FFS_FIXED_CHECKSUM = 0xAA;

// State bits as set on a volume whose erased bytes read 0; a volume with
// erase polarity 1 stores their complement.
constexpr uint8_t FILE_HEADER_CONSTRUCTION = 0x01;
constexpr uint8_t FILE_HEADER_VALID = 0x02;
constexpr uint8_t FILE_DATA_VALID = 0x04;
constexpr uint8_t FILE_STATE_VALID = FILE_HEADER_CONSTRUCTION | FILE_HEADER_VALID | FILE_DATA_VALID;

constexpr uint8_t SECTION_COMPRESSION = 0x01;
constexpr uint8_t SECTION_GUID_DEFINED = 0x02;
constexpr uint8_t SECTION_DISPOSABLE = 0x03;
constexpr uint8_t SECTION_PE32 = 0x10;
constexpr uint8_t SECTION_TE = 0x12;
constexpr uint8_t SECTION_DXE_DEPEX = 0x13;
constexpr uint8_t SECTION_VERSION = 0x14;
constexpr uint8_t SECTION_USER_INTERFACE = 0x15;
constexpr uint8_t SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
constexpr uint8_t SECTION_RAW = 0x19;

constexpr uint16_t GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;

constexpr size_t FFS_FILE_ALIGNMENT = 8;
constexpr size_t FFS_SECTION_ALIGNMENT = 4;
constexpr uint32_t FFS_MAX_SIZE24 = 0xFFFFFF;

inline size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

inline uint32_t ReadSize24(const uint8_t Size[3]) {
  return uint32_t(Size[0]) | uint32_t(Size[1]) << 8 | uint32_t(Size[2]) << 16;
}
inline void WriteSize24(uint8_t Size[3], uint32_t Value) {
  Size[0] = uint8_t(Value);
  Size[1] = uint8_t(Value >> 8);
  Size[2] = uint8_t(Value >> 16);
}

// Sum of the bytes, modulo 256.
uint8_t Sum8(const uint8_t *Data, size_t Size);
// Sum of the little-endian 16-bit words, modulo 65536; Size is even.
uint16_t Sum16(const uint8_t *Data, size_t Size);

// The header checksum that makes the file header (24 bytes, or 32 for a large
// file) sum to zero with the file checksum and the state taken as 0.
uint8_t FfsHeaderChecksum(const uint8_t *Header, size_t HeaderSize);
// What a file's file checksum must be for its attributes and data.
uint8_t FfsFileChecksum(uint8_t Attributes, const uint8_t *Data, size_t Size);
// The state byte of a valid file on a volume of the given erase polarity.
inline uint8_t ValidFileState(bool ErasePolarity) {
  return ErasePolarity ? uint8_t(~FILE_STATE_VALID) : FILE_STATE_VALID;
}

// UTF-16LE with a closing NUL, as UI and VERSION sections carry strings.
Bytes Utf16Z(const std::string &Ascii);

}  // namespace fvpack
