// The tool's own reader over a good volume and over copies broken one fault at
// a time; and the LZMA step against liblzma's independent .lzma decoder.
#include <gtest/gtest.h>
#include <lzma.h>

#include <functional>

#include "FvFixtures.h"

namespace fvtest {
namespace {

// Two driver files; the second starts at Second.
struct GoodVolume {
  // Two driver files built in order; the test below expects the first file's PE32 section body to
  // equal TinyPe32(0x11), so the 0x11 passed here ends up in that image.
  Bytes Volume = fvpack::MakeVolume({DriverFile("FirstDxe", GUID_A, 0x11), DriverFile("SecondDxe", GUID_B, 0x22)});
  // The first file sits right after the FV header, which is 0x38 bytes plus a one-entry block map
  // and its terminator, 0x48 in all.
  size_t First = 0x48;
  // The first file's 24-bit size is read from its FFS header at +0x14, added to its offset and
  // rounded up to 8: a size of 0x13D gives 0x48 + 0x13D = 0x185, and (0x185 + 7) / 8 * 8 = 0x188.
  size_t Second = (0x48 + Le24(Volume, 0x48 + 0x14) + 7) / 8 * 8;
};

TEST(Reader, ReadsTheWrittenVolumeBack) {
  GoodVolume Good;
  std::vector<fvpack::VolumeNode> Volumes = fvpack::ReadImage(Good.Volume.data(), Good.Volume.size());
  ASSERT_EQ(Volumes.size(), 1u);
  ASSERT_EQ(Volumes[0].Files.size(), 2u);
  // The reader must skip to the same 8-byte boundary that GoodVolume computes from the first
  // file's size.
  EXPECT_EQ(Volumes[0].Files[1].Offset, Good.Second);
  // Section type 0x15 is the user-interface section, whose text is the file's name.
  const fvpack::SectionNode *Ui = fvpack::FindSection(Volumes[0].Files[1], 0x15);
  ASSERT_NE(Ui, nullptr);
  EXPECT_EQ(Ui->Text, "SecondDxe");
  const fvpack::SectionNode *Pe = fvpack::FindSection(Volumes[0].Files[0], 0x10);
  ASSERT_NE(Pe, nullptr);
  EXPECT_EQ(Bytes(Pe->Body, Pe->Body + Pe->BodySize), TinyPe32(0x11));
}

// One fault: What labels it in the failure message, Break damages a copy using GoodVolume's
// offsets, and Cause is a substring the refusal must contain.
struct Corruption {
  const char *What;
  std::function<void(Bytes &, const GoodVolume &)> Break;
  const char *Cause;
};

// Cases that only flip a byte must be caught by a checksum; cases marked "checksums made good"
// reseal afterwards, so only the structural rule named in Cause is left to fail.
TEST(Reader, RefusesEachCorruptionNamingIt) {
  const Corruption Cases[] = {
      {"a header byte of the file name", [](Bytes &V, const GoodVolume &G) { V[G.Second + 3] ^= 0x01; },
       "FFS header checksum"},
      {"the header checksum itself", [](Bytes &V, const GoodVolume &G) { V[G.Second + 0x10] ^= 0x80; },
       "FFS header checksum"},
      {"a byte of the PE32 image", [](Bytes &V, const GoodVolume &G) { V[G.First + 0x60] ^= 0x04; },
       "FFS data checksum"},
      {"the data checksum itself", [](Bytes &V, const GoodVolume &G) { V[G.First + 0x11] ^= 0x01; },
       "FFS data checksum"},
      {"state: data not yet valid", [](Bytes &V, const GoodVolume &G) { V[G.Second + 0x17] = 0xFC; }, "FFS state"},
      {"state: deleted", [](Bytes &V, const GoodVolume &G) { V[G.Second + 0x17] = 0xE8; }, "FFS state"},
      {"state: erase polarity 0 value", [](Bytes &V, const GoodVolume &G) { V[G.First + 0x17] = 0x07; },
       "FFS state"},
      {"a section length past the file, checksums made good",
       [](Bytes &V, const GoodVolume &G) {
         // File header 24 bytes, then the 6-byte depex padded to 8, so the PE32 section header
         // starts at First + 32; byte 2 is the top byte of its 24-bit length, and 0x01 there makes
         // the length at least 0x10000.
         V[G.First + 24 + 8 + 2] = 0x01;  // PE32 section after the 6-byte TRUE depex, padded to 8
         // Reseal recomputes the file's checksums, so the checksum checks pass and only the length
         // check can refuse.
         Reseal(V, G.First);
       },
       "section length"},
      {"a section length below its header, checksums made good",
       [](Bytes &V, const GoodVolume &G) {
         // The depex section's 24-bit length becomes 2, shorter than its own 4-byte section
         // header.
         V[G.First + 24] = 0x02;
         V[G.First + 25] = 0x00;
         V[G.First + 26] = 0x00;
         Reseal(V, G.First);
       },
       "section length"},
      {"a file size past the volume, checksums made good",
       [](Bytes &V, const GoodVolume &G) {
         // Top byte of the second file's 24-bit size: 0x10 makes the size at least 0x100000, past
         // the end of the volume.
         V[G.Second + 0x16] = 0x10;
         // Only the header checksum is redone here.
         ResealHeader(V, G.Second);
       },
       "FFS file size"},
      {"the depex without END, checksums made good",
       [](Bytes &V, const GoodVolume &G) {
         // Byte 5 is the depex opcode after the first one; overwriting it with 0x06 leaves no END
         // opcode in the expression.
         V[G.First + 24 + 5] = 0x06;
         Reseal(V, G.First);
       },
       "depex"},
      {"the FV length, header checksum left", [](Bytes &V, const GoodVolume &) { V[0x21] ^= 0x10; },
       "FV header checksum"},
      {"the FV signature", [](Bytes &V, const GoodVolume &) { V[0x28] = 'X'; }, "not a firmware volume"},
      {"the FV revision, header checksum made good",
       [](Bytes &V, const GoodVolume &) {
         // The FV revision byte at 0x37 is set to 1; ResealVolume then fixes the header checksum
         // so only the revision is wrong.
         V[0x37] = 1;
         ResealVolume(V, 0);
       },
       "FV revision"},
      {"the block size, header checksum made good",
       [](Bytes &V, const GoodVolume &) {
         // 0x3D is the second byte of the first block map entry's block length, so the map's block
         // size changes.
         V[0x3D] = 0x20;
         ResealVolume(V, 0);
       },
       "FV block map"},
      {"the file system GUID, header checksum made good",
       [](Bytes &V, const GoodVolume &) {
         // 0x10 is the first byte of the file system GUID.
         V[0x10] ^= 0xFF;
         ResealVolume(V, 0);
       },
       "FV file system"},
      {"the header length, header checksum made good",
       [](Bytes &V, const GoodVolume &) {
         // 0x40 is below the 0x48 bytes that the header and its block map take.
         V[0x30] = 0x40;
         ResealVolume(V, 0);
       },
       "FV header length"},
      {"a byte of free space", [](Bytes &V, const GoodVolume &) { V[V.size() - 5] = 0x00; },
       "free space not erased"},
      {"the second file renamed to the first, checksums made good",
       [](Bytes &V, const GoodVolume &G) {
         // The first file's 16-byte name is copied over the second's and the second is resealed,
         // so the two files differ only by offset.
         std::memcpy(V.data() + G.Second, V.data() + G.First, 16);
         Reseal(V, G.Second);
       },
       "duplicate file GUID"},
  };
  // A fresh GoodVolume per case, so each copy carries exactly one fault.
  for (const Corruption &Case : Cases) {
    GoodVolume Good;
    Bytes Broken = Good.Volume;
    Case.Break(Broken, Good);
    // RefusalOf yields the refusal message, or "" if none; find lets the message carry context
    // around the cause.
    std::string Refusal = RefusalOf([&] { fvpack::ReadImage(Broken.data(), Broken.size()); });
    EXPECT_NE(Refusal.find(Case.Cause), std::string::npos)
        << Case.What << ": expected '" << Case.Cause << "', got '" << Refusal << "'";
  }
}

TEST(Reader, RefusesACorruptFileInsideTheLzmaSection) {
  MiniFlash Flash = MakeMiniFlash();
  // The untouched image must read cleanly, so the refusal below comes from the edit alone.
  ASSERT_EQ(RefusalOf([&] { fvpack::ReadImage(Flash.Image.data(), Flash.Image.size()); }), "");
  // The DXE core file's type changed inside the compressed volume, every
  // outer checksum good: only the nested reader can see it.
  MiniFlash Rebuilt = MakeMiniFlash([](MiniFlashOptions &O) { O.EditDxeVolume = [](Bytes &Dxe) { Dxe[0x48 + 0x12] = 0x07; }; });
  std::string Refusal = RefusalOf([&] { fvpack::ReadImage(Rebuilt.Image.data(), Rebuilt.Image.size()); });
  EXPECT_NE(Refusal.find("FFS header checksum"), std::string::npos) << Refusal;
  // "(unpacked)" marks that the fault was found in the decompressed volume.
  EXPECT_NE(Refusal.find("(unpacked)"), std::string::npos) << Refusal;
}

TEST(Lzma, HeaderCarriesTheRealSizeAndLiblzmaAloneDecoderAgrees) {
  Bytes Data(100000);
  for (size_t Index = 0; Index < Data.size(); Index++) {
    // A varying but compressible pattern, large enough to need many LZMA blocks of work.
    Data[Index] = uint8_t((Index * 7) ^ (Index >> 5));
  }
  // The 13-byte header is: property byte at 0, 32-bit dictionary size at 1, 64-bit unpacked size
  // at 5; 1 << 24 is 0x1000000.
  Bytes Packed = fvpack::LzmaCompress(Data, 0x5D, 1 << 24);
  EXPECT_EQ(Packed[0], 0x5D);
  EXPECT_EQ(Le32(Packed, 1), 0x1000000u);
  // The "size unknown" value is all ones, UINT64_MAX, as AloneStream below checks.
  EXPECT_EQ(Le64(Packed, 5), 100000u) << "not the 'size unknown' value";

  // An independent decoder of the same 13-byte header format.
  lzma_stream Stream = LZMA_STREAM_INIT;
  // UINT64_MAX is liblzma's memory limit, so no dictionary size is refused for memory.
  ASSERT_EQ(lzma_alone_decoder(&Stream, UINT64_MAX), LZMA_OK);
  // 16 spare bytes let any output beyond the declared size show up in the resized length instead
  // of stopping at the buffer's end.
  Bytes Out(Data.size() + 16);
  Stream.next_in = Packed.data();
  Stream.avail_in = Packed.size();
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  EXPECT_EQ(lzma_code(&Stream, LZMA_FINISH), LZMA_STREAM_END);
  Out.resize(Out.size() - Stream.avail_out);
  // avail_in 0 means the decoder consumed the whole packed stream when it stopped at the declared
  // size.
  EXPECT_EQ(Stream.avail_in, 0u) << "no trailing bytes after the known size";
  lzma_end(&Stream);
  EXPECT_EQ(Out, Data);
  EXPECT_EQ(fvpack::LzmaDecompress(Packed.data(), Packed.size()), Data);
}

TEST(Lzma, RefusesAStreamShorterThanItsHeaderSays) {
  Bytes Data(5000, 0x41);
  Bytes Packed = fvpack::LzmaCompress(Data, 0x5D, 1 << 24);
  // Only the low 32 bits are rewritten; the high half stays 0 because 5000 fit in it.
  Put32(Packed, 5, 6000);
  EXPECT_NE(RefusalOf([&] { fvpack::LzmaDecompress(Packed.data(), Packed.size()); }), "");
}

TEST(Lzma, PropertyBytesUpTo224AreValid) {
  // lc + lp * 9 + pb * 45 with lc <= 8, lp <= 4, pb <= 4: 224 at most.
  const struct {
    uint8_t Properties;
    bool Valid;
  } Cases[] = {{0x00, true}, {0x5D, true}, {224, true}, {225, false}, {255, false}};
  for (const auto &Case : Cases) {
    // Dictionary size bytes 0, 0, 0x10, 0 give 0x100000; the unpacked size is 4.
    Bytes Header = {Case.Properties, 0, 0, 0x10, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    std::string Refusal = RefusalOf([&] { fvpack::ReadLzmaHeader(Header.data(), Header.size()); });
    if (Case.Valid) {
      EXPECT_EQ(Refusal, "") << int(Case.Properties);
    } else {
      EXPECT_EQ(Refusal, "LZMA property byte " + std::to_string(Case.Properties) + " is invalid");
      // Padded to 64 bytes so LzmaDecompress has data past the header; the same message shows it
      // refuses on the header before decoding.
      Header.resize(64, 0);
      EXPECT_EQ(RefusalOf([&] { fvpack::LzmaDecompress(Header.data(), Header.size()); }),
                "LZMA property byte " + std::to_string(Case.Properties) + " is invalid");
    }
  }
}

// What liblzma's .lzma encoder writes: the 13-byte header with the size
// unknown and an end-of-payload marker after the data; many firmware tools
// then write the real size into the header and keep the marker.
Bytes AloneStream(const Bytes &Data, bool KnownSize) {
  lzma_options_lzma Options;
  // Preset 6 fills Options; its dictionary size is whatever liblzma's preset sets.
  lzma_lzma_preset(&Options, 6);
  lzma_stream Stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&Stream, &Options), LZMA_OK);
  // 4096 spare bytes for the header, marker and any growth of poorly compressible input.
  Bytes Out(Data.size() + 4096);
  Stream.next_in = Data.data();
  Stream.avail_in = Data.size();
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  EXPECT_EQ(lzma_code(&Stream, LZMA_FINISH), LZMA_STREAM_END);
  Out.resize(Out.size() - Stream.avail_out);
  lzma_end(&Stream);
  EXPECT_EQ(Le64(Out, 5), UINT64_MAX) << "the encoder leaves the size unknown";
  if (KnownSize) {
    // The real size goes in the low half and Put32 at 9 clears the high half, which the encoder
    // left as all ones.
    Put32(Out, 5, uint32_t(Data.size()));
    Put32(Out, 9, 0);
  }
  return Out;
}

TEST(Lzma, AnEndMarkerAfterTheKnownSizeIsAccepted) {
  Bytes Data(20000);
  for (size_t Index = 0; Index < Data.size(); Index++) {
    Data[Index] = uint8_t((Index * 31) ^ (Index >> 7));
  }
  Bytes Marked = AloneStream(Data, true);
  Bytes Unmarked = fvpack::LzmaCompress(Data, 0x5D, 1 << 23);
  // The two streams use different dictionary sizes, so this compares marker against no marker only
  // loosely.
  ASSERT_GT(Marked.size(), Unmarked.size()) << "the marker takes room";
  EXPECT_EQ(fvpack::LzmaDecompress(Marked.data(), Marked.size()), Data);
  EXPECT_EQ(fvpack::LzmaDecompress(Unmarked.data(), Unmarked.size()), Data);
  // The marker must come at the known size, not before it.
  Bytes Early = Marked;
  // Declaring one byte more puts the end marker before the declared size is reached.
  Put32(Early, 5, uint32_t(Data.size() + 1));
  EXPECT_NE(RefusalOf([&] { fvpack::LzmaDecompress(Early.data(), Early.size()); }).find("LZMA decompression failed"),
            std::string::npos);
  // The size must be known all the same.
  Bytes Unknown = AloneStream(Data, false);
  EXPECT_NE(RefusalOf([&] { fvpack::LzmaDecompress(Unknown.data(), Unknown.size()); }).find("no usable unpacked size"),
            std::string::npos);
}

}  // namespace
}  // namespace fvtest
