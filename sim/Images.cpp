// Loading driver images (host shared objects), calling their entry points,
// unloading those that fail and checking what they left behind.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "CoreRecords.h"
#include "DxeCore.h"

namespace sim {

namespace {
// Low starts at the maximum and High at zero, so High still zero afterwards means no object with
// that name was found.
struct RangeQuery {
  const char *Path;
  uint64_t Low = UINT64_MAX;
  uint64_t High = 0;
};

// Runs for each loaded object. Only an exact name match counts, and the range spans from the
// lowest PT_LOAD start to the highest PT_LOAD end, both offset by the load base. Returning 1 stops
// the iteration.
int FindRange(struct dl_phdr_info *Info, size_t, void *Data) {
  auto *Query = static_cast<RangeQuery *>(Data);
  if (Info->dlpi_name == nullptr || std::strcmp(Info->dlpi_name, Query->Path) != 0) {
    return 0;
  }
  for (int Index = 0; Index < Info->dlpi_phnum; Index++) {
    const auto &Ph = Info->dlpi_phdr[Index];
    if (Ph.p_type == PT_LOAD) {
      Query->Low = std::min<uint64_t>(Query->Low, Info->dlpi_addr + Ph.p_vaddr);
      Query->High = std::max<uint64_t>(Query->High, Info->dlpi_addr + Ph.p_vaddr + Ph.p_memsz);
    }
  }
  return 1;
}
}  // namespace

LoadedImage *DxeCore::FindImage(const std::string &Name) {
  for (auto &Image : LoadedImages) {
    if (Image->Name == Name) {
      return Image.get();
    }
  }
  return nullptr;
}

// Only images with a live library handle count, so a notify function in an unloaded image has no
// owner and Active becomes empty.
LoadedImage *DxeCore::ImageOwning(const void *Address) {
  for (auto &Image : LoadedImages) {
    if (Image->Library != nullptr && Image->Contains(Address)) {
      return Image.get();
    }
  }
  return nullptr;
}

namespace {

// Copies the shared object at Path into a new private directory; MapPath
// becomes the copy's path. Returns the directory, or "" when no copy could be
// made (MapPath then stays Path).
std::string PrivateImageCopy(const std::string &Path, std::string &MapPath) {
  // mkdtemp replaces the X characters in place, which is why the template is a writable array.
  char Template[] = "/tmp/boardsim-image-XXXXXX";
  if (mkdtemp(Template) == nullptr) {
    return "";
  }
  std::string Dir = Template;
  auto Slash = Path.find_last_of('/');
  // The copy keeps the base name, so /a/b/Foo.so becomes <dir>/Foo.so.
  std::string Copy = Dir + "/" + Path.substr(Slash == std::string::npos ? 0 : Slash + 1);
  std::ifstream In(Path, std::ios::binary);
  std::ofstream Out(Copy, std::ios::binary);
  Out << In.rdbuf();
  Out.close();
  // After a failed read or write, the partial copy and the directory are removed, and the caller
  // maps the original Path.
  if (!In || !Out) {
    std::remove(Copy.c_str());
    rmdir(Dir.c_str());
    return "";
  }
  MapPath = Copy;
  return Dir;
}

void RemovePrivateImageCopy(const std::string &Dir, const std::string &MapPath) {
  if (!Dir.empty()) {
    std::remove(MapPath.c_str());
    rmdir(Dir.c_str());
  }
}

// ---- Kept mappings ----------------------------------------------------------------------
// An image kept mapped between cores, with the bytes of its writable
// segments (data, bss, the GOT past RELRO) as they were right after dlopen.
struct KeptImage {
  // Library is the handle from the first dlopen. Low and High are that mapping's range. Writable
  // pairs each writable address with its saved bytes. InUse marks a core holding the mapping now.
  void *Library = nullptr;
  uint64_t Low = 0, High = 0;
  std::vector<std::pair<uint8_t *, std::vector<uint8_t>>> Writable;
  bool InUse = false;
};
// Both the flag and the table are process-wide, so they outlive every DxeCore.
bool KeepMappings = false;
std::map<std::string, KeptImage> &KeptImages() {
  static std::map<std::string, KeptImage> Images;
  return Images;
}

struct WritableQuery {
  void *Library;
  std::vector<std::pair<uint8_t *, size_t>> Ranges;
};

int FindWritable(struct dl_phdr_info *Info, size_t, void *Data) {
  auto *Query = static_cast<WritableQuery *>(Data);
  struct link_map *Map = nullptr;
  // Picks the object by the library handle's link map, matching both the load base and the name,
  // since dl_phdr_info carries no handle.
  if (dlinfo(Query->Library, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr || Info->dlpi_addr != Map->l_addr ||
      Info->dlpi_name == nullptr || std::strcmp(Info->dlpi_name, Map->l_name) != 0) {
    return 0;
  }
  // RELRO is read-only after loading: the image cannot have changed it.
  uint64_t RelroLow = 0, RelroHigh = 0;
  for (int Index = 0; Index < Info->dlpi_phnum; Index++) {
    const auto &Ph = Info->dlpi_phdr[Index];
    if (Ph.p_type == PT_GNU_RELRO) {
      RelroLow = Info->dlpi_addr + Ph.p_vaddr;
      // The end is rounded up to a 4 KiB page. For example, RelroLow 0x10000 with size 0x1234 ends
      // at 0x11234, which becomes 0x12000.
      RelroHigh = (RelroLow + Ph.p_memsz + 0xFFF) & ~uint64_t{0xFFF};
    }
  }
  for (int Index = 0; Index < Info->dlpi_phnum; Index++) {
    const auto &Ph = Info->dlpi_phdr[Index];
    if (Ph.p_type != PT_LOAD || !(Ph.p_flags & PF_W)) {
      continue;
    }
    uint64_t Low = Info->dlpi_addr + Ph.p_vaddr, High = Low + Ph.p_memsz;
    // A writable segment overlapping RELRO keeps only the part below RelroLow and the part above
    // the rounded end. For example, segment 0x10000–0x14000 with RELRO 0x10000–0x12000 saves
    // 0x12000–0x14000.
    if (RelroHigh > Low && RelroLow < High) {
      if (RelroLow > Low) {
        Query->Ranges.push_back({reinterpret_cast<uint8_t *>(Low), RelroLow - Low});
      }
      Low = std::max(Low, RelroHigh);
    }
    if (High > Low) {
      Query->Ranges.push_back({reinterpret_cast<uint8_t *>(Low), High - Low});
    }
  }
  return 1;
}

// Plain byte copies: the ranges hold the sanitizers' redzones around globals.
__attribute__((no_sanitize("address", "undefined"))) void RawCopy(uint8_t *To, const uint8_t *From, size_t Size) {
  volatile uint8_t *Out = To;
  for (size_t Index = 0; Index < Size; Index++) {
    Out[Index] = From[Index];
  }
}

}  // namespace

void DxeCore::KeepImageMappings(bool Keep) { KeepMappings = Keep; }

// Succeeds only when keeping is on, the file has a snapshot, and no other image uses that mapping
// now. The saved bytes are written back before reuse, so module variables start as they were after
// the first dlopen.
bool DxeCore::TakeKeptImage(LoadedImage &Image, const std::string &Path) {
  auto Found = KeptImages().find(Path);
  if (!KeepMappings || Found == KeptImages().end() || Found->second.InUse) {
    return false;
  }
  KeptImage &Kept = Found->second;
  for (auto &Range : Kept.Writable) {
    RawCopy(Range.first, Range.second.data(), Range.second.size());
  }
  Kept.InUse = true;
  Image.Library = Kept.Library;
  Image.Low = Kept.Low;
  Image.High = Kept.High;
  Image.Kept = true;
  return true;
}

void DxeCore::KeepImage(LoadedImage &Image, const std::string &Path) {
  // Only the first mapping of a file is recorded. Later loads never overwrite its snapshot.
  if (!KeepMappings || KeptImages().count(Path) != 0) {
    return;
  }
  WritableQuery Query{Image.Library, {}};
  dl_iterate_phdr(FindWritable, &Query);
  KeptImage Kept;
  Kept.Library = Image.Library;
  Kept.Low = Image.Low;
  Kept.High = Image.High;
  for (const auto &Range : Query.Ranges) {
    std::vector<uint8_t> Bytes(Range.second);
    RawCopy(Bytes.data(), Range.first, Range.second);
    Kept.Writable.push_back({Range.first, std::move(Bytes)});
  }
  // Marked in use because this image runs from the mapping now. ReleaseKeptImage clears it.
  Kept.InUse = true;
  KeptImages()[Path] = std::move(Kept);
  Image.Kept = true;
}

void DxeCore::ReleaseKeptImage(LoadedImage &Image) {
  // Matches by library handle and leaves the mapping open.
  for (auto &Entry : KeptImages()) {
    if (Entry.second.Library == Image.Library) {
      Entry.second.InUse = false;
    }
  }
}

LoadedImage &DxeCore::LoadImage(const std::string &Path, const std::string &Name) {
  auto Image = std::make_unique<LoadedImage>();
  Image->Path = Path;
  Image->Name = Name;
  // The default name is the base name up to its first dot, so /x/Foo.Dxe.so becomes Foo.
  if (Image->Name.empty()) {
    auto Slash = Path.find_last_of('/');
    Image->Name = Path.substr(Slash == std::string::npos ? 0 : Slash + 1);
    auto Dot = Image->Name.find('.');
    if (Dot != std::string::npos) {
      Image->Name.resize(Dot);
    }
  }
  LoadedImage &Ref = *Image;
  // Stored before loading, so an image that fails to load still appears in Images() with
  // EFI_LOAD_ERROR.
  LoadedImages.push_back(std::move(Image));

  // RTLD_LOCAL keeps each image's module variables its own, as separate PE
  // images in firmware are. dlopen hands out the mapping it already has for a
  // file that is open, so a second load of the same file maps a private copy:
  // each LoadImage of firmware gets fresh module variables too.
  bool Taken = TakeKeptImage(Ref, Path);
  if (!Taken) {
    LoadMapping(Ref, Path);
  }
  if (Ref.Library == nullptr) {
    Ref.EntryStatus = EFI_LOAD_ERROR;
    return Ref;
  }
  auto Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Ref.Library, "DriverEntryPoint"));
  if (Entry == nullptr) {
    Note("LoadImage " + Path + ": no entry point");
    Ref.EntryStatus = EFI_LOAD_ERROR;
    // A kept mapping is never closed here. It belongs to the process-wide table.
    if (!Ref.Kept) {
      dlclose(Ref.Library);
      Ref.Library = nullptr;
    }
    return Ref;
  }
  // A snapshot is taken only from a fresh mapping, never from one just reused.
  if (!Taken) {
    // Kept as it is now, before its entry point changed anything.
    KeepImage(Ref, Path);
  }
  return StartImage(Ref, Entry);
}

void DxeCore::LoadMapping(LoadedImage &Ref, const std::string &Path) {
  std::string MapPath = Path;
  std::string CopyDir;
  // RTLD_NOLOAD returns a handle only if the file is already open in the process. The probe handle
  // is closed at once to drop the reference it added, and a private copy is mapped instead.
  if (void *Open = dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(Open);
    CopyDir = PrivateImageCopy(Path, MapPath);
  }
  Ref.Library = dlopen(MapPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Ref.Library == nullptr) {
    Note("LoadImage " + Path + ": " + dlerror());
    RemovePrivateImageCopy(CopyDir, MapPath);
    return;
  }
  RangeQuery Query{MapPath.c_str()};
  dl_iterate_phdr(FindRange, &Query);
  // High still zero means the name given to dlopen did not match dlpi_name.
  if (Query.High == 0) {
    // dlpi_name holds the path as dlopen resolved it; fall back on the link map.
    struct link_map *Map = nullptr;
    if (dlinfo(Ref.Library, RTLD_DI_LINKMAP, &Map) == 0 && Map != nullptr) {
      Query.Path = Map->l_name;
      dl_iterate_phdr(FindRange, &Query);
    }
  }
  Ref.Low = Query.Low;
  Ref.High = Query.High;
  // The mapping outlives the file.
  RemovePrivateImageCopy(CopyDir, MapPath);
}

LoadedImage &DxeCore::StartImage(LoadedImage &Ref, EFI_IMAGE_ENTRY_POINT Entry) {
  Ref.Protocol.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Ref.Protocol.SystemTable = &St;
  Ref.Protocol.ImageBase = reinterpret_cast<void *>(Ref.Low);
  Ref.Protocol.ImageSize = Ref.High - Ref.Low;
  Ref.Protocol.ImageCodeType = EfiBootServicesCode;
  Ref.Protocol.ImageDataType = EfiBootServicesData;
  std::u16string File = u"\\" + std::u16string(Ref.Name.begin(), Ref.Name.end()) + u".efi";
  // The node length is 4 header bytes plus UTF-16 units and a terminator. For the name Foo, the
  // path \Foo.efi has 8 units, giving 4+2*9 = 22 bytes.
  size_t NodeLength = 4 + 2 * (File.size() + 1);
  // The node header has type and subtype bytes followed by the length in little-endian order.
  Ref.FilePath = {0x04, 0x04, static_cast<uint8_t>(NodeLength), static_cast<uint8_t>(NodeLength >> 8)};
  for (char16_t C : File) {
    Ref.FilePath.insert(Ref.FilePath.end(), {static_cast<uint8_t>(C), static_cast<uint8_t>(C >> 8)});
  }
  // Two zero bytes end the string, then a 4-byte end-of-path node follows.
  Ref.FilePath.insert(Ref.FilePath.end(), {0, 0, 0x7F, 0xFF, 0x04, 0x00});
  Ref.Protocol.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Ref.FilePath.data());
  // Installed before the entry runs, so the image can find its own loaded image protocol on
  // ImageHandle.
  Install(&Ref.Handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &Ref.Protocol);
  Note("-- load image " + Ref.Name);
  std::string Saved = Active;
  Active = Ref.Name;
  // Active names the image during the entry, so its service calls and notes are attributed to it.
  FillStack();
  Ref.EntryStatus = Entry(Ref.Handle, &St);
  Active = Saved;
  Note("-- " + Ref.Name + " entry returned " + StatusName(Ref.EntryStatus));
  // An error status unloads the image at once. Only a success leaves it resident.
  if (EFI_ERROR(Ref.EntryStatus)) {
    UnloadImage(Ref);
  } else {
    Ref.Resident = true;
  }
  return Ref;
}

void DxeCore::UnloadImage(LoadedImage &Image) {
  // The loaded image protocol is removed first, then leftovers are checked before the library
  // handle is dropped.
  if (Image.Handle != nullptr) {
    void *Marker = Find(Image.Handle, EFI_LOADED_IMAGE_PROTOCOL_GUID);
    if (Marker != nullptr) {
      DoUninstall(Image.Handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, Marker);
    }
  }
  CheckLeftovers(Image);
  // A kept image stays mapped. Only its in-use mark and this image's handle are cleared.
  if (Image.Kept) {
    // Stays mapped; taken again by a later core.
    ReleaseKeptImage(Image);
    Image.Kept = false;
    Image.Library = nullptr;
  } else if (Image.Library != nullptr) {
    dlclose(Image.Library);
    Image.Library = nullptr;
  }
  Image.Resident = false;
  Note("-- unloaded " + Image.Name + (Image.Leftovers.empty() ? "" : " WITH LEFTOVERS"));
}

namespace {

// A block of memory (an interface structure in pool, say) that holds a
// pointer into the image: a function table or a callback left behind.
bool HoldsPointerInto(const Allocation &Block, const LoadedImage &Image) {
  auto *Bytes = static_cast<const uint8_t *>(Block.Address);
  // Scans whole 8-byte words at 8-byte offsets. Trailing bytes are skipped, so a 20-byte block
  // checks offsets 0 and 8 only.
  for (size_t Offset = 0; Offset + sizeof(uint64_t) <= Block.Size; Offset += sizeof(uint64_t)) {
    uint64_t Word;
    std::memcpy(&Word, Bytes + Offset, sizeof(Word));
    if (Image.Contains(reinterpret_cast<const void *>(Word))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void DxeCore::CheckLeftovers(LoadedImage &Image) {
  for (auto &Entry : Events) {
    EventRecord &Ev = *Entry.second;
    // An event whose notify function or context lies in the image is marked dangling but stays in
    // the map. DispatchNotifications then drops it unrun.
    if (!Ev.Dangling && (Image.Contains(reinterpret_cast<const void *>(Ev.Notify)) || Image.Contains(Ev.Context))) {
      Ev.Dangling = true;
      Image.Leftovers.push_back({"event #" + std::to_string(Ev.Id) + " (type " + Hex(Ev.Type) + ")" +
                                 (Ev.InGroup ? " in group " + GuidName(Ev.Group) : "") +
                                 " notifies into the unloaded image"});
    }
  }
  for (auto &H : Handles) {
    auto &List = H->Protocols;
    for (auto It = List.begin(); It != List.end();) {
      const Allocation *Block = AllocationHolding(It->Interface);
      // An interface inside the image, or in an allocation holding a pointer into it, is removed
      // from its handle and reported.
      if (Image.Contains(It->Interface)) {
        Image.Leftovers.push_back({GuidName(It->Guid) + " interface points into the unloaded image"});
        It = List.erase(It);
      } else if (Block != nullptr && HoldsPointerInto(*Block, Image)) {
        Image.Leftovers.push_back({GuidName(It->Guid) + " interface in allocated memory points into the unloaded image"});
        It = List.erase(It);
      } else {
        ++It;
      }
    }
  }
  // Handles left with no protocols are removed entirely.
  Handles.erase(std::remove_if(Handles.begin(), Handles.end(), [](const auto &H) { return H->Protocols.empty(); }),
                Handles.end());
  // Pending new handles of each protocol-notify registration are pruned of handles that no longer
  // exist.
  for (auto &Reg : Registrations) {
    Reg->NewHandles.erase(std::remove_if(Reg->NewHandles.begin(), Reg->NewHandles.end(),
                                         [&](EFI_HANDLE Handle) { return FindHandle(Handle) == nullptr; }),
                          Reg->NewHandles.end());
  }
}

std::vector<Leftover> DxeCore::AllLeftovers() const {
  std::vector<Leftover> Result;
  // Leftovers are listed in load order, each prefixed with its image's name.
  for (const auto &Image : LoadedImages) {
    for (const auto &L : Image->Leftovers) {
      Result.push_back({Image->Name + ": " + L.What});
    }
  }
  return Result;
}

}  // namespace sim
