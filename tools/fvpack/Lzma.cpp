#include "Lzma.h"

#include <lzma.h>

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

// Runs a raw LZMA1 coder over the whole input in one call sequence.
void RunCoder(lzma_stream &Stream, const uint8_t *In, size_t InSize, Bytes &Out, size_t OutLimit, const char *What) {
  Stream.next_in = In;
  Stream.avail_in = InSize;
  Out.resize(OutLimit);
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  for (;;) {
    lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
    if (Result == LZMA_STREAM_END) {
      break;
    }
    if (Result == LZMA_OK && Stream.avail_out == 0) {
      size_t Used = Out.size();
      Out.resize(Out.size() * 2);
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
  lzma_options_lzma Options = OptionsFor(Properties, DictionarySize);
  // LZMA1EXT without the end-marker flag: the size lives in the header only.
  Options.ext_flags = 0;
  lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&Stream, Filters) != LZMA_OK) {
    throw FormatError("LZMA encoder rejected properties " + std::to_string(Properties));
  }
  Bytes Packed;
  RunCoder(Stream, Data.data(), Data.size(), Packed, Data.size() / 2 + 4096, "LZMA compression");

  uint64_t UnpackedSize = Data.size();
  Packed.insert(Packed.begin(), LZMA_HEADER_SIZE, 0);
  Packed[0] = Properties;
  std::memcpy(Packed.data() + 1, &DictionarySize, 4);
  std::memcpy(Packed.data() + 5, &UnpackedSize, 8);
  return Packed;
}

Bytes LzmaDecompress(const uint8_t *Data, size_t Size) {
  LzmaHeader Header = ReadLzmaHeader(Data, Size);
  if (Header.UnpackedSize == UINT64_MAX || Header.UnpackedSize > (uint64_t(1) << 32)) {
    throw FormatError("LZMA header gives no usable unpacked size");
  }
  lzma_options_lzma Options = OptionsFor(Header.Properties, Header.DictionarySize);
  Options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(Options, Header.UnpackedSize);
  lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&Stream, Filters) != LZMA_OK) {
    throw FormatError("LZMA decoder rejected the stream's properties");
  }
  Bytes Out;
  RunCoder(Stream, Data + LZMA_HEADER_SIZE, Size - LZMA_HEADER_SIZE, Out, size_t(Header.UnpackedSize) + 1,
           "LZMA decompression");
  if (Out.size() != Header.UnpackedSize) {
    throw FormatError("LZMA stream unpacks to " + std::to_string(Out.size()) + " bytes, its header says " +
                      std::to_string(Header.UnpackedSize));
  }
  return Out;
}

}  // namespace fvpack
