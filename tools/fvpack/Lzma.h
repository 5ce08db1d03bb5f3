// LZMA streams with the 13-byte header firmware decompressors read: five
// property bytes (lc/lp/pb, dictionary size) and the 64-bit unpacked size.
#pragma once

#include "FirmwareFileSystem.h"

namespace fvpack {

constexpr size_t LZMA_HEADER_SIZE = 13;

struct LzmaHeader {
  uint8_t Properties;
  uint32_t DictionarySize;
  uint64_t UnpackedSize;
};
// Throws FormatError when the header is short or its property byte invalid.
LzmaHeader ReadLzmaHeader(const uint8_t *Data, size_t Size);

// Compresses with the given property byte and dictionary size. The header
// carries the real unpacked size and the stream no end marker, so a decoder
// that trusts the header stops exactly at the end of the data.
Bytes LzmaCompress(const Bytes &Data, uint8_t Properties, uint32_t DictionarySize);

// Decompresses exactly the header's unpacked size; an end marker after it is
// accepted. Throws FormatError on a corrupt stream, and before decoding
// anything on a header whose unpacked size exceeds Limit. The output grows as
// it is decoded, so memory follows what the stream holds, not what its header
// claims.
Bytes LzmaDecompress(const uint8_t *Data, size_t Size, uint64_t Limit = uint64_t(1) << 32);

}  // namespace fvpack
