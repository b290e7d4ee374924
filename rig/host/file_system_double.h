// A volume for host tests behind EFI_SIMPLE_FILE_SYSTEM_PROTOCOL and
// EFI_FILE_PROTOCOL: a tree of directories and files with attributes and
// contents. Names open relative to a directory handle, '\'-separated, a
// leading '\' from the root, without regard to case (as on FAT). Every
// handle is counted until it is closed, any call can be made to fail, and
// GetInfo may report a size other than the contents' (short reads, files
// beyond 4 GiB). Calls are logged to the firmware's Events as "File.<call>".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware/efi_file.h"
#include "rig/host/host_firmware.h"

namespace rig {

enum class FileCall {
  OpenVolume,
  Open,
  Close,
  Delete,
  Read,
  Write,
  GetPosition,
  SetPosition,
  GetInfo,
  SetInfo,
  Flush
};

class FileSystemDouble {
 public:
  // VolumeId tells volumes apart in their device paths.
  explicit FileSystemDouble(UINT32 VolumeId = 0);
  ~FileSystemDouble();
  FileSystemDouble(const FileSystemDouble &) = delete;
  FileSystemDouble &operator=(const FileSystemDouble &) = delete;

  // ---- the tree; paths are relative to the root, missing directories are made
  void AddDirectory(const std::u16string &Path, UINT64 Attribute = 0);
  void AddFile(const std::u16string &Path, const std::vector<UINT8> &Contents,
               UINT64 Attribute = EFI_FILE_ARCHIVE);
  // GetInfo reports Size instead of the contents' size; reads still end
  // with the contents.
  void SetReportedSize(const std::u16string &Path, UINT64 Size);
  // GetInfo answers a record of Bytes bytes, the first Bytes of the true
  // one (zeros past it), as a file system that does not conform might.
  void SetInfoRecordSize(const std::u16string &Path, UINTN Bytes);
  bool Exists(const std::u16string &Path) const;
  bool IsDirectory(const std::u16string &Path) const;
  // Without EFI_FILE_DIRECTORY, which follows from the kind of entry.
  UINT64 AttributeOf(const std::u16string &Path) const;
  std::vector<UINT8> ContentsOf(const std::u16string &Path) const;
  // Every file's path from the root ("dir\\file.bin"), folders left out.
  std::vector<std::u16string> FilePaths() const;

  // ---- failures and counts
  // The Nth call of Call from now (1 = the next) answers Status and does nothing.
  void Inject(FileCall Call, EFI_STATUS Status, size_t Nth = 1);
  size_t Calls(FileCall Call) const;
  // The first record that GetInfo hands back from the Nth call from now on
  // says FileSize Size, the rest true: a record whose size lags or lies.
  void MisreportSizeAt(size_t Nth, UINT64 Size);
  // Room for Bytes more bytes of file contents: a write that needs more
  // stores what fits, reports that count and answers WhenFull (a full FAT
  // volume says EFI_VOLUME_FULL; EFI_SUCCESS makes a silent short write).
  void LimitFreeSpace(size_t Bytes, EFI_STATUS WhenFull = EFI_VOLUME_FULL);
  // Delete closes the handle but keeps the file: EFI_WARN_DELETE_FAILURE.
  bool DeleteRefused = false;
  // Writes succeed but store the first byte inverted, as a failing medium.
  bool CorruptWrites = false;
  size_t OpenHandles() const;
  std::vector<std::u16string> OpenPaths() const;

  // ---- the protocols
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &VolumeProtocol; }
  // A hardware vendor node naming this volume, then the end node.
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(VolumePath.data());
  }
  // Installs the file system and the volume's device path on Handle (a new
  // one when null) and returns that handle.
  EFI_HANDLE InstallOn(HostFirmware &Firmware, EFI_HANDLE Handle = nullptr);

  // The full path of an open handle ("\" for the root), for checks and logs.
  std::u16string PathOf(const EFI_FILE_PROTOCOL *File) const;
  // Whether File is a handle of this volume that is still open.
  bool IsOpenHandle(const VOID *File) const;

  struct Node;
  struct Handle;

 private:
  Node *Lookup(const std::u16string &Path) const;
  Node *MakeDirectories(const std::u16string &Path);
  EFI_FILE_PROTOCOL *NewHandle(Node *Target, UINT64 Mode);
  bool Injected(FileCall Call, EFI_STATUS *Status);

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL VolumeProtocol{};
  std::vector<UINT8> VolumePath;
  std::unique_ptr<Node> Root;
  std::vector<std::unique_ptr<Node>> Removed;  // deleted, still reachable from handles
  std::vector<std::unique_ptr<Handle>> Handles;
  std::map<FileCall, size_t> CallCounts;
  struct Injection {
    FileCall Call;
    size_t At;  // the call count at which it fires
    EFI_STATUS Status;
  };
  std::vector<Injection> Injections;
  struct SizeLie {
    size_t At;  // the GetInfo count at which it is told
    UINT64 Size;
  };
  std::vector<SizeLie> SizeLies;
  bool SpaceLimited = false;
  size_t FreeBytes = 0;
  EFI_STATUS WhenFull = EFI_VOLUME_FULL;

  friend struct FileServices;
};

}  // namespace rig
