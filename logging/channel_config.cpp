/*
 * Moves channel configurations between three forms: C++ objects, an ordered item stream and C
 * records. Each class writes the common items first and then its own, and its reader must take
 * them in the same order, since the stream code here writes no field names. RestoreFromStream
 * reads a type, has CreateChannelConfig make the matching object and lets that object read the
 * rest. C records borrow their texts from the configuration, so they must not be used after it
 * changes or ends.
 */
#include "logging/channel_config.h"

#include "core/common/assert.h"

namespace Logging {

namespace {

// The cast fixes the item at 32 bits, whatever integer type the field has.
void WriteDword(Serializer& out, unsigned value) { out << static_cast<std::uint32_t>(value); }

unsigned ReadDword(Deserializer& in) {
  std::uint32_t value = 0;
  in >> value;
  return value;
}

bool ReadBool(Deserializer& in) {
  bool value = false;
  in >> value;
  return value;
}

}  // namespace

// Reached only through the assignments of same-class configurations.
ChannelConfig& ChannelConfig::operator=(const ChannelConfig& source) {
  // The type is left out because it is set at construction and belongs to the class. The function
  // is pure virtual yet needs this body, because the defaulted assignment in BaseConfig calls it
  // for the common values.
  enabled = source.enabled;
  level = source.level;
  flags = source.flags;
  msgprefix = source.msgprefix;
  return *this;
}

// BaseConfig's assignment relies on this answer before it casts the source to the concrete class;
// a cast across types would read fields that are not there.
bool ChannelConfig::SameType(const ChannelConfig& source) const {
  if (GetType() == source.GetType()) return true;
  AssertionFailed("GetType() == source.GetType()", __FILE__, __LINE__);
  return false;
}

_log_channel_config* ChannelConfig::NewRecord(std::size_t size) const {
  // Zeroed memory makes the fields that NewRecord does not know read as 0 or null until the
  // concrete class fills them. The size is that of the whole typed record, not of the common head.
  auto* record = static_cast<_log_channel_config*>(std::calloc(1, size));
  if (!record) return nullptr;
  record->size = static_cast<std::uint32_t>(size);
  record->type = type_;
  record->enabled = enabled ? 1 : 0;
  record->level = level;
  record->flags = flags;
  // Borrowed, not copied: changing or destroying this configuration's prefix leaves the record
  // with a stale pointer.
  record->msgprefix = msgprefix.c_str();
  return record;
}

// A default FileConfig starts with 4, true, 2, 0x1000f4 and an empty prefix; its own items follow.
// RestoreCommon reads this same order.
void ChannelConfig::operator>>(Serializer& out) const {
  WriteDword(out, type_);
  out << enabled;
  WriteDword(out, static_cast<unsigned>(level));
  WriteDword(out, flags);
  out << msgprefix;
}

Deserializer& ChannelConfig::operator<<(Deserializer& in) {
  RestoreCommon(in);
  return in;
}

void ChannelConfig::RestoreCommon(Deserializer& in) {
  // Taken before the read, so that a mismatch is reported at the type item and not after it.
  const std::size_t typeAt = in.GetPosition();
  if (ReadDword(in) != type_) ThrowStreamError(typeAt);
  enabled = ReadBool(in);
  // Undoes the cast made when writing: level -1 travels as 0xFFFFFFFF and comes back as -1.
  level = static_cast<int>(ReadDword(in));
  flags = ReadDword(in);
  in >> msgprefix;
}

// File.

void FileConfig::operator>>(Serializer& out) const {
  ChannelConfig::operator>>(out);
  out << append << oneday;
  WriteDword(out, maxSize);
  out << file;
}

Deserializer& FileConfig::operator<<(Deserializer& in) {
  RestoreCommon(in);
  // Each item is read in its own statement because the order of the reads is the format. Fields
  // are overwritten as they arrive, so a throw midway leaves the earlier ones changed.
  append = ReadBool(in);
  oneday = ReadBool(in);
  maxSize = ReadDword(in);
  return in >> file;
}

_log_channel_config* FileConfig::CreateLogConfig() const {
  _log_file_channel_config* record = NewTypedRecord();
  if (!record) return nullptr;
  record->append = append ? 1 : 0;
  record->oneday = oneday ? 1 : 0;
  record->maxSize = maxSize;
  record->file = file.c_str();
  // Relies on the common head being the record's first member: NewRecord filled it at offset 0,
  // and the caller can free only the address that calloc gave.
  return &record->common;
}

// Shared file.

void SharedFileConfig::operator>>(Serializer& out) const {
  ChannelConfig::operator>>(out);
  WriteDword(out, maxSize);
  WriteDword(out, timeout);
  // Here the day flag comes last, after the file name, whereas FileConfig writes it before the
  // size.
  out << file << oneday;
}

Deserializer& SharedFileConfig::operator<<(Deserializer& in) {
  RestoreCommon(in);
  maxSize = ReadDword(in);
  timeout = ReadDword(in);
  in >> file;
  oneday = ReadBool(in);
  return in;
}

_log_channel_config* SharedFileConfig::CreateLogConfig() const {
  _log_shared_file_channel_config* record = NewTypedRecord();
  if (!record) return nullptr;
  record->maxSize = maxSize;
  record->timeout = timeout;
  record->file = file.c_str();
  record->oneday = oneday ? 1 : 0;
  return &record->common;
}

// File folder.

FileFolderConfig::FileFolderConfig(const std::string& folder, const std::string& prefix, const std::string& extension,
                                   unsigned maxFiles, unsigned maxAge, unsigned maxSize, unsigned scanPeriod,
                                   const std::string& file)
    : maxSize(maxSize),
      maxFiles(maxFiles),
      maxAge(maxAge),
      scanPeriod(scanPeriod),
      folder(folder),
      file(file),
      prefix(prefix),
      extension(extension) {}

// Replaces null texts before building the strings, since a std::string made from a null pointer is
// undefined. The numbers 5, 24, 1000, 60 set maxFiles 5, maxAge 24, maxSize 1000 and scanPeriod
// 60.
FileFolderConfig::FileFolderConfig(const char* folder, const char* prefix, const char* extension, unsigned maxFiles,
                                   unsigned maxAge, unsigned maxSize, unsigned scanPeriod, const char* file)
    : FileFolderConfig(std::string(folder ? folder : ""), std::string(prefix ? prefix : ""),
                       std::string(extension ? extension : ""), maxFiles, maxAge, maxSize, scanPeriod,
                       std::string(file ? file : "")) {}

void FileFolderConfig::operator>>(Serializer& out) const {
  ChannelConfig::operator>>(out);
  WriteDword(out, maxSize);
  WriteDword(out, maxFiles);
  WriteDword(out, maxAge);
  WriteDword(out, scanPeriod);
  out << folder << file << prefix << extension;
}

Deserializer& FileFolderConfig::operator<<(Deserializer& in) {
  RestoreCommon(in);
  maxSize = ReadDword(in);
  maxFiles = ReadDword(in);
  maxAge = ReadDword(in);
  scanPeriod = ReadDword(in);
  return in >> folder >> file >> prefix >> extension;
}

_log_channel_config* FileFolderConfig::CreateLogConfig() const {
  _log_file_folder_channel_config* record = NewTypedRecord();
  if (!record) return nullptr;
  record->maxSize = maxSize;
  record->maxFiles = maxFiles;
  record->maxAge = maxAge;
  record->scanPeriod = scanPeriod;
  record->folder = folder.c_str();
  record->file = file.c_str();
  record->prefix = prefix.c_str();
  record->extension = extension.c_str();
  return &record->common;
}

// Custom.

CustomConfig::CustomConfig(const CustomConfig& source) : BaseConfig(source), tracer_(nullptr) {
  // The tracer starts as null, so this takes a new reference and gives none back. Copying the bare
  // pointer would leave two owners giving back one reference.
  SetTracer(source.tracer_);
}

CustomConfig& CustomConfig::operator=(const CustomConfig& source) {
  // The argument must stay a BaseConfig: the overload taking a ChannelConfig would cast back to
  // CustomConfig and call this operator again without end.
  BaseConfig::operator=(static_cast<const BaseConfig&>(source));  // the common values
  SetTracer(source.tracer_);
  return *this;
}

CustomConfig::~CustomConfig() { SetTracer(nullptr); }

void CustomConfig::SetTracer(_log_tracer_t* tracer) {
  // Setting the tracer already held leaves its count alone, which also covers self-assignment.
  if (tracer == tracer_) return;
  // Take the new reference first: giving back the old one may end the object that owns the new one.
  if (tracer) tracer->AddRef(tracer);
  _log_tracer_t* old = tracer_;
  // Stored before the old one is released, so code run by that Release already finds the new
  // tracer here.
  tracer_ = tracer;
  if (old) (void)old->Release(old);  // the count left is the tracer's business
}

_log_channel_config* CustomConfig::CreateLogConfig() const {
  _log_custom_channel_config* record = NewTypedRecord();
  if (!record) return nullptr;
  // No reference is taken for the record, so the pointer is covered only while this configuration
  // holds the tracer.
  record->tracer = tracer_;
  return &record->common;
}

// LogScope.

void LogScopeConfig::operator>>(Serializer& out) const {
  ChannelConfig::operator>>(out);
  // Unlike the file folder form, the texts come before the numbers; the reader below follows the
  // same order.
  out << folder << prefix << extension;
  WriteDword(out, maxSize);
  WriteDword(out, maxFiles);
  WriteDword(out, compress);
  out << oneday;
}

Deserializer& LogScopeConfig::operator<<(Deserializer& in) {
  RestoreCommon(in);
  in >> folder >> prefix >> extension;
  maxSize = ReadDword(in);
  maxFiles = ReadDword(in);
  compress = ReadDword(in);
  oneday = ReadBool(in);
  return in;
}

_log_channel_config* LogScopeConfig::CreateLogConfig() const {
  _log_logscope_config* record = NewTypedRecord();
  if (!record) return nullptr;
  record->folder = folder.c_str();
  record->prefix = prefix.c_str();
  record->extension = extension.c_str();
  record->maxSize = maxSize;
  record->maxFiles = maxFiles;
  record->compress = compress;
  record->oneday = oneday ? 1 : 0;
  return &record->common;
}

// Gate.

void GateConfig::operator>>(Serializer& out) const {
  ChannelConfig::operator>>(out);
  out << server;
  WriteDword(out, port);
  out << filter;
}

Deserializer& GateConfig::operator<<(Deserializer& in) {
  RestoreCommon(in);
  in >> server;
  port = ReadDword(in);
  filter = ReadBool(in);
  return in;
}

_log_channel_config* GateConfig::CreateLogConfig() const {
  _log_gate_channel_config* record = NewTypedRecord();
  if (!record) return nullptr;
  record->server = server.c_str();
  record->port = port;
  record->filter = filter ? 1 : 0;
  return &record->common;
}

// Callers must test for null, the answer for a number without a class.
std::unique_ptr<ChannelConfig> CreateChannelConfig(std::uint32_t type) {
  switch (type) {
    case ChannelTypeNull: return std::make_unique<NullConfig>();
    case ChannelTypeDebugger: return std::make_unique<DebuggerConfig>();
    case ChannelTypeConsole: return std::make_unique<ConsoleConfig>();
    case ChannelTypeFile: return std::make_unique<FileConfig>();
    case ChannelTypeCustom: return std::make_unique<CustomConfig>();
    case ChannelTypeLogScope: return std::make_unique<LogScopeConfig>();
    case ChannelTypeGate: return std::make_unique<GateConfig>();
    case ChannelTypeFileFolder: return std::make_unique<FileFolderConfig>();
    case ChannelTypeSharedFile: return std::make_unique<SharedFileConfig>();
    default: return nullptr;
  }
}

// The type appears twice in the stream: a gate is 8, then 8 again as the first common item. With 8
// followed by 4, a GateConfig is created and RestoreCommon rejects the second number.
std::unique_ptr<ChannelConfig> RestoreFromStream(Deserializer& in) {
  std::uint32_t type = 0;
  in >> type;
  std::unique_ptr<ChannelConfig> config = CreateChannelConfig(type);
  if (config) *config << in;  // a failure throws past us and frees the partial configuration
  return config;
}

}  // namespace Logging
