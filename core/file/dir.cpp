/*
 * Implements the shared-block storage behind the_identifier and the fallback bodies of the folder
 * and iterator interfaces. An identifier points to one block that is filled when it is made and
 * not changed afterwards apart from its count, so cloning adds a reference instead of copying the
 * name. Most folder fallbacks go through SetUnsupported, which replaces the object's last error,
 * so a caller must take an earlier error before calling one. The rio_dir functions at the end
 * route the changing view of a folder to the same virtual operations as its reading view.
 */
#include "core/file/dir.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/file/file_errors.h"

// Block of a the_identifier: header, the UTF-16 name with its NUL, then the native bytes.
struct the_identifier::Block {
  std::atomic<std::uint64_t> refCount;
  // Points into the block's own allocation, behind the name, and is therefore freed with it; null
  // when nativeLength is 0.
  const char* native;
  unsigned nativeLength;

  // The name begins directly behind the header. EmptyBlock has no storage there, so this must not
  // be called on it.
  char16_t* NameStart() { return reinterpret_cast<char16_t*>(this + 1); }
};

namespace {

using Block = the_identifier::Block;

// Shared by every identifier with an empty name and no native bytes; its count starts at 1 so that
// it is never freed.
Block EmptyBlock{{1}, nullptr, 0};
// Stands in for the name of EmptyBlock, which has no characters behind its header.
const char16_t EmptyName[1] = {0};

std::size_t NameLength(const char16_t* name) {
  std::size_t n = 0;
  if (name)
    while (name[n]) ++n;
  return n;
}

// Returns a block carrying one reference for the caller, or null when malloc fails. A null native
// with a nonzero length gives that many zero bytes.
Block* NewBlock(const char16_t* name, const char* native, unsigned length) {
  const std::size_t nameLength = NameLength(name);
  // Both parts must be empty: an empty name with one native byte still gets a block of its own.
  if (nameLength == 0 && length == 0) {
    EmptyBlock.refCount.fetch_add(1, std::memory_order_relaxed);
    return &EmptyBlock;
  }
  // Includes the NUL. For the name "ab" with 3 native bytes this is 6, so the allocation is
  // sizeof(Block) + 6 + 3 and the native bytes start 6 bytes after the name does.
  const std::size_t nameBytes = (nameLength + 1) * sizeof(char16_t);
  void* memory = std::malloc(sizeof(Block) + nameBytes + length);
  if (!memory) return nullptr;
  Block* block = new (memory) Block{{1}, nullptr, length};
  char16_t* nameCopy = block->NameStart();
  // The name may be null when its length is 0, and memcpy must not be given a null pointer.
  if (nameLength) std::memcpy(nameCopy, name, nameLength * sizeof(char16_t));
  nameCopy[nameLength] = 0;
  if (length) {
    char* nativeCopy = reinterpret_cast<char*>(nameCopy) + nameBytes;
    if (native)
      std::memcpy(nativeCopy, native, length);
    else
      std::memset(nativeCopy, 0, length);
    block->native = nativeCopy;
  }
  return block;
}

// fetch_sub returns the count before the decrement, so 1 means this was the last reference.
// Acquire-release ordering makes the other threads' use of the block finish before it is freed.
// EmptyBlock is counted down too, balancing NewBlock and cloning, but as a static object it must
// not reach free.
void ReleaseBlock(Block* block) {
  if (block && block->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1 && block != &EmptyBlock) {
    // The block was built by placement new in malloc memory, so it is destroyed and freed in two
    // steps; delete would not match.
    block->~Block();
    std::free(block);
  }
}

}  // namespace

file_identifier::~file_identifier() = default;

the_identifier::the_identifier(const char16_t* name, const char* native, unsigned length)
    : block_(NewBlock(name, native, length)) {}

// Needs a non-null block, which Clone checks first.
the_identifier::the_identifier(Block* shared) : block_(shared) { block_->refCount.fetch_add(1, std::memory_order_relaxed); }

the_identifier::~the_identifier() { ReleaseBlock(block_); }

the_identifier* the_identifier::Clone() const {
  if (!block_) return nullptr;
  // When this allocation fails the constructor does not run, so the count stays unchanged.
  return new (std::nothrow) the_identifier(block_);
}

the_identifier* the_identifier::Make(const char16_t* name, const char* native, unsigned length) {
  auto* id = new (std::nothrow) the_identifier(name, native, length);
  // The object can exist while its block could not be allocated; deleting it is fine because
  // ReleaseBlock accepts null.
  if (id && !id->IsValid()) {
    delete id;
    id = nullptr;
  }
  return id;
}

const char16_t* the_identifier::Name() const {
  // An identifier without a block also yields the empty name, so callers get a readable string in
  // either case.
  return block_ && block_ != &EmptyBlock ? block_->NameStart() : EmptyName;
}

const char* the_identifier::Native() const { return block_ ? block_->native : nullptr; }

unsigned the_identifier::NativeLength() const { return block_ ? block_->nativeLength : 0; }

namespace {
// The folder defaults always record their answer: a folder keeps the outcome of its last operation.
void SetUnsupported(file_object& object, const Common::LineTag& where) {
  object.LastError = FileError::Make(where, FileError::Unsupported);
}
}  // namespace

i_dir::~i_dir() = default;

rio_dir* i_dir::OpenRIODir() { return nullptr; }

i_dir* i_dir::OpenSpecialDir(file_type) {
  SetUnsupported(*this, COMMON_LINE_TAG);
  return nullptr;
}

const char16_t* i_dir::FullPath() { return nullptr; }

std::uint32_t i_dir::DriveType() { return 137; }

void i_dir::GetDriveSize(long long& total, long long& free, long long& available) {
  total = free = available = 0;
  SetUnsupported(*this, COMMON_LINE_TAG);
}

void i_dir::GetVolumeLabel(char16_t* buffer, unsigned size) {
  // Even a one-unit buffer receives its NUL, so the caller can read the label without looking at
  // the error first.
  if (size != 0 && buffer) buffer[0] = 0;
  SetUnsupported(*this, COMMON_LINE_TAG);
}

bool i_dir::IsPathSeparator(char16_t c) const { return c == u'\\' || c == u'/'; }

char16_t i_dir::PathSeparator() const { return u'\\'; }

bool i_dir::IsNativePath() const { return false; }

void i_dir::IOCTL(ioctl_argument&) { SetUnsupported(*this, COMMON_LINE_TAG); }

void i_dir::EnableNotification(notification*) { SetUnsupported(*this, COMMON_LINE_TAG); }

void i_dir::ResumeNotification() {}

// A null id gives the folder with a null identifier and sets no error of its own.
i_dir::resolved_entry i_dir::ResolveSymLinks(const file_identifier* id, unsigned) {
  i_dir* folder = OpenDir(u".");
  file_identifier* copy = nullptr;
  if (folder && id && !HasError()) {
    copy = id->Clone();
    if (!copy) {
      // The folder is already open at this point and would leak if the pair were returned without
      // it.
      delete folder;
      folder = nullptr;
      LastError = FileError::Make(COMMON_LINE_TAG, FileError::OutOfMemory);
    }
  }
  return {folder, copy};
}

void* i_dir::GetShellIDLIST(const file_identifier*, bool) { return nullptr; }

i_dir::resolved_entry i_dir::ResolveShellIDLIST(const void*) { return {nullptr, nullptr}; }

void* i_dir::GetShellObject() { return nullptr; }

i_dir::iterator::~iterator() = default;
const char16_t* i_dir::iterator::ShortName() { return nullptr; }
const char16_t* i_dir::iterator::DisplayName() { return FileName(); }
const char16_t* i_dir::iterator::PrincipalName() { return nullptr; }
long long i_dir::iterator::SizeOnDisk() { return Size(); }
long long i_dir::iterator::ModificationTime() { return 0; }
long long i_dir::iterator::StatusChangeTime() { return 0; }
long long i_dir::iterator::CreationTime() { return 0; }
long long i_dir::iterator::AccessTime() { return 0; }
std::uint32_t i_dir::iterator::DOSAttributes() { return 0xFFFFFFFFu; }
std::uint32_t i_dir::iterator::UnixPermissions() { return 0xFFFFFFFFu; }
bool i_dir::iterator::IsHidden() { return false; }
// 0 is a real owner on POSIX systems (root), so it could not serve as "no value".
std::uint32_t i_dir::iterator::OwnerID() { return 0xFFFFFFFFu; }
std::uint32_t i_dir::iterator::GroupID() { return 0xFFFFFFFFu; }
const void* i_dir::iterator::OwnerSID() { return nullptr; }
std::uint32_t i_dir::iterator::HardLinkCount() { return 1; }
std::uint32_t i_dir::iterator::DeviceMajor() { return 0; }
std::uint32_t i_dir::iterator::DeviceMinor() { return 0; }
bool i_dir::iterator::HasSubdirectories() { return true; }
std::uint64_t i_dir::iterator::InodeId() { return 0; }
const char16_t* i_dir::iterator::SymbolicLinkTarget() { return nullptr; }

i_dir::notification::~notification() = default;

// Repeats the body of i_dir's default because the narrower return type rules out returning that
// function's i_dir pointer.
si_dir* si_dir::OpenSpecialDir(file_type) {
  SetUnsupported(*this, COMMON_LINE_TAG);
  return nullptr;
}

ri_dir* ri_dir::OpenSpecialDir(file_type) {
  SetUnsupported(*this, COMMON_LINE_TAG);
  return nullptr;
}

o_dir::~o_dir() = default;

void o_dir::CreateHardLink(const char16_t*, const char16_t*) { SetUnsupported(*this, COMMON_LINE_TAG); }

void o_dir::CreateSymLink(const char16_t*, const char16_t*, file_type, const file_access_internals*) {
  SetUnsupported(*this, COMMON_LINE_TAG);
}

void o_dir::SetAccessRights(const char16_t*, const file_access_internals*) { SetUnsupported(*this, COMMON_LINE_TAG); }

void o_dir::SetDOSAttributes(const char16_t*, unsigned) { SetUnsupported(*this, COMMON_LINE_TAG); }

void o_dir::SetUnixPermissions(const char16_t*, unsigned) { SetUnsupported(*this, COMMON_LINE_TAG); }

void o_dir::SetUnixOwner(const char16_t*, unsigned, unsigned) { SetUnsupported(*this, COMMON_LINE_TAG); }

void o_dir::CreateDeviceNode(const char16_t*, file_type, unsigned, unsigned, unsigned) {
  SetUnsupported(*this, COMMON_LINE_TAG);
}

void o_dir::IOCTL(ioctl_argument&) { SetUnsupported(*this, COMMON_LINE_TAG); }

o_file* rio_dir::CreateO(const char16_t* name, bool shared, const file_access_internals* attributes) {
  return Create(name, shared, attributes);
}

o_dir* rio_dir::OpenDirO(const char16_t* name) { return OpenDir(name); }

// The path is passed on by reference, so the advance made by OpenDirOfFile reaches the caller.
o_dir* rio_dir::OpenDirOfFileO(const char16_t*& path) { return OpenDirOfFile(path); }

rio_dir* rio_dir::OpenRIODir() { return OpenDir(u"."); }

rio_dir* rio_dir::OpenSpecialDir(file_type) {
  SetUnsupported(*this, COMMON_LINE_TAG);
  return nullptr;
}

// Both i_dir and o_dir override IOCTL of the shared file_object base, so this class needs one
// final version of its own or it would not compile.
void rio_dir::IOCTL(ioctl_argument& argument) { i_dir::IOCTL(argument); }
