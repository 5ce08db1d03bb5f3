#include "Lzma.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace fvpack {

namespace {

lzma_options_lzma OptionsFor(uint8_t Properties, uint32_t DictionarySize) {
  lzma_options_lzma Options;
  lzma_lzma_preset(&Options, 6);
  Options.lc = Properties % 9;
  Options.lp = (Properties / 9) % 5;
  Options.pb = Properties / 45;
  Options.dict_size = DictionarySize;
  return Options;
}

// Runs a raw LZMA1 coder over the whole input in one call sequence. The
// output starts at Initial bytes and doubles when full, up to Limit.
void RunCoder(lzma_stream &Stream, const uint8_t *In, size_t InSize, Bytes &Out, size_t Initial, size_t Limit,
              const char *What) {
  Stream.next_in = In;
  Stream.avail_in = InSize;
  Out.resize(Initial);
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  for (;;) {
    lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
    if (Result == LZMA_STREAM_END) {
      break;
    }
    if (Result == LZMA_OK && Stream.avail_out == 0) {
      size_t Used = Out.size();
      if (Used >= Limit) {
        lzma_end(&Stream);
        throw FormatError(std::string(What) + " produces more than " + std::to_string(Limit) + " bytes");
      }
      Out.resize(Used > Limit / 2 ? Limit : Used * 2);
      Stream.next_out = Out.data() + Used;
      Stream.avail_out = Out.size() - Used;
      continue;
    }
    if (Result != LZMA_OK) {
      lzma_end(&Stream);
      throw FormatError(std::string(What) + " failed (liblzma error " + std::to_string(Result) + ")");
    }
  }
  Out.resize(Out.size() - Stream.avail_out);
  lzma_end(&Stream);
}

}  // namespace

LzmaHeader ReadLzmaHeader(const uint8_t *Data, size_t Size) {
  if (Size < LZMA_HEADER_SIZE) {
    throw FormatError("LZMA stream shorter than its 13-byte header");
  }
  LzmaHeader Header;
  Header.Properties = Data[0];
  std::memcpy(&Header.DictionarySize, Data + 1, 4);
  std::memcpy(&Header.UnpackedSize, Data + 5, 8);
  if (Header.Properties >= 9 * 5 * 5) {
    throw FormatError("LZMA property byte " + std::to_string(Header.Properties) + " is invalid");
  }
  return Header;
}

Bytes LzmaCompress(const Bytes &Data, uint8_t Properties, uint32_t DictionarySize) {
  // The encoder's memory grows with its dictionary, which need not be larger
  // than the data (no match reaches further back); the header still states
  // DictionarySize, which is what the decoder is told to provide.
  uint32_t Window = DictionarySize < 4096 ? DictionarySize
                                          : uint32_t(std::min<uint64_t>(DictionarySize, std::max<uint64_t>(Data.size(), 4096)));
  lzma_options_lzma Options = OptionsFor(Properties, Window);
  // LZMA1EXT without the end-marker flag: the size lives in the header only.
  Options.ext_flags = 0;
  lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&Stream, Filters) != LZMA_OK) {
    throw FormatError("LZMA encoder rejected properties " + std::to_string(Properties));
  }
  Bytes Packed;
  RunCoder(Stream, Data.data(), Data.size(), Packed, Data.size() / 2 + 4096, SIZE_MAX, "LZMA compression");

  uint64_t UnpackedSize = Data.size();
  Packed.insert(Packed.begin(), LZMA_HEADER_SIZE, 0);
  Packed[0] = Properties;
  std::memcpy(Packed.data() + 1, &DictionarySize, 4);
  std::memcpy(Packed.data() + 5, &UnpackedSize, 8);
  return Packed;
}

Bytes LzmaDecompress(const uint8_t *Data, size_t Size, uint64_t Limit) {
  LzmaHeader Header = ReadLzmaHeader(Data, Size);
  if (Header.UnpackedSize == UINT64_MAX || Header.UnpackedSize > (uint64_t(1) << 32)) {
    throw FormatError("LZMA header gives no usable unpacked size");
  }
  if (Header.UnpackedSize > Limit) {
    throw FormatError("LZMA header's unpacked size " + std::to_string(Header.UnpackedSize) + " exceeds the " +
                      std::to_string(Limit) + " bytes the image may still unpack");
  }
  // A dictionary larger than the data is never used: the decoder gets no
  // more than the unpacked size (the header's field would let a 13-byte
  // header have it allocate 4 GiB).
  uint32_t Dictionary = uint32_t(std::min<uint64_t>(Header.DictionarySize, std::max<uint64_t>(Header.UnpackedSize, 4096)));
  lzma_options_lzma Options = OptionsFor(Header.Properties, Dictionary);
  Options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(Options, Header.UnpackedSize);
  lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&Stream, Filters) != LZMA_OK) {
    throw FormatError("LZMA decoder rejected the stream's properties");
  }
  Bytes Out;
  // One byte of room past the stated size, so a stream that runs on is seen;
  // the first block no larger than a well-compressed stream of this length
  // would fill, so a header that lies costs nothing.
  size_t Room = size_t(Header.UnpackedSize) + 1;
  size_t Initial = Size < Room / 16 ? std::max<size_t>(Size * 16, 0x10000) : Room;
  RunCoder(Stream, Data + LZMA_HEADER_SIZE, Size - LZMA_HEADER_SIZE, Out, std::min(Initial, Room), Room,
           "LZMA decompression");
  if (Out.size() != Header.UnpackedSize) {
    throw FormatError("LZMA stream unpacks to " + std::to_string(Out.size()) + " bytes, its header says " +
                      std::to_string(Header.UnpackedSize));
  }
  return Out;
}

}  // namespace fvpack
