#ifndef LOGGING_CHANNEL_CONFIG_H
#define LOGGING_CHANNEL_CONFIG_H

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "logging/ext/include/logging/log.h"
#include "logging/serializer.h"

namespace Logging {

// The kind of back end that serves a channel. The numbers are part of the stream form and of the C
// records; 3 and 5 belong to no configuration.
enum ChannelType : std::uint32_t {
  ChannelTypeNull = 0,
  ChannelTypeDebugger = 1,
  ChannelTypeConsole = 2,
  ChannelTypeFile = 4,
  ChannelTypeCustom = 6,
  ChannelTypeLogScope = 7,
  ChannelTypeGate = 8,
  ChannelTypeFileFolder = 9,
  ChannelTypeSharedFile = 10,
};

// The output flags a configuration may hold; any other bit given as a number is dropped.
constexpr unsigned OutputFlagsMask = 0x303ffc;
// OF_TZD, OF_DUMPERROR, OF_SIGNATURE, OF_TID, OF_TIMESTAMP, OF_NATIVE_EOL.
constexpr unsigned DefaultOutputFlags = 0x1000f4;
constexpr unsigned ConsoleOutputFlags = DefaultOutputFlags | OF_HIGHLIGHT;
constexpr unsigned SharedFileOutputFlags = DefaultOutputFlags | OF_PID | OF_PNAME;

// The description of one channel: its back-end type, the common settings and those of the type.
// Values are copied between configurations of the same type only.
class ChannelConfig {
 public:
  virtual ~ChannelConfig() = default;

  // Writes the item sequence of this configuration.
  virtual void operator>>(Serializer& out) const;
  // Reads the item sequence of this configuration's type.
  virtual Deserializer& operator<<(Deserializer& in);
  // Reads the five common items. An inner type other than this class's type fails at that item,
  // so that type and class always agree.
  virtual void RestoreCommon(Deserializer& in);
  // Copies every value but the type from a configuration of the same type; another type is reported
  // as an assertion and copies nothing. (The definition here copies the common values only, for the
  // implicit assignments of the concrete classes.)
  virtual ChannelConfig& operator=(const ChannelConfig& source) = 0;
  // A new C record (malloc) whose texts point into this configuration.
  virtual _log_channel_config* CreateLogConfig() const = 0;
  // A new configuration of the same class holding that class's defaults.
  virtual std::unique_ptr<ChannelConfig> Alloc() const = 0;

  ChannelType GetType() const { return type_; }

  bool enabled = true;
  int level = 2;
  unsigned flags;
  std::string msgprefix;

 protected:
  ChannelConfig(ChannelType type, unsigned defaultFlags) : flags(defaultFlags), type_(type) {}
  ChannelConfig(const ChannelConfig&) = default;

  // False, after the report, when the source is of another type.
  bool SameType(const ChannelConfig& source) const;
  // A zeroed C record of `size` bytes with the common head filled in; null when out of memory.
  _log_channel_config* NewRecord(std::size_t size) const;

 private:
  ChannelType type_;
};

// Supplies the assignment from a configuration of the same type, the C record head and `Alloc` to the
// concrete class `Config`, whose C record is `Record`.
template <class Config, class Record, ChannelType Type>
class BaseConfig : public ChannelConfig {
 public:
  ChannelConfig& operator=(const ChannelConfig& source) override {
    if (SameType(source) && this != &source) static_cast<Config&>(*this) = static_cast<const Config&>(source);
    return *this;
  }
  _log_channel_config* CreateLogConfig() const override { return NewRecord(sizeof(Record)); }
  std::unique_ptr<ChannelConfig> Alloc() const override { return std::make_unique<Config>(); }

 protected:
  explicit BaseConfig(unsigned defaultFlags = DefaultOutputFlags) : ChannelConfig(Type, defaultFlags) {}
  BaseConfig(const BaseConfig&) = default;
  BaseConfig& operator=(const BaseConfig&) = default;

  Record* NewTypedRecord() const { return reinterpret_cast<Record*>(NewRecord(sizeof(Record))); }
};

class NullConfig : public BaseConfig<NullConfig, _log_null_channel_config, ChannelTypeNull> {};

class DebuggerConfig : public BaseConfig<DebuggerConfig, _log_debugger_channel_config, ChannelTypeDebugger> {};

class ConsoleConfig : public BaseConfig<ConsoleConfig, _log_console_channel_config, ChannelTypeConsole> {
 public:
  ConsoleConfig() : BaseConfig(ConsoleOutputFlags) {}
};

class FileConfig : public BaseConfig<FileConfig, _log_file_channel_config, ChannelTypeFile> {
 public:
  void operator>>(Serializer& out) const override;
  Deserializer& operator<<(Deserializer& in) override;
  _log_channel_config* CreateLogConfig() const override;

  bool append = true;
  bool oneday = false;
  unsigned maxSize = 0x100000;  // 0xFFFFFFFF: no size limit
  std::string file;
};

class SharedFileConfig : public BaseConfig<SharedFileConfig, _log_shared_file_channel_config, ChannelTypeSharedFile> {
 public:
  SharedFileConfig() : BaseConfig(SharedFileOutputFlags) {}
  void operator>>(Serializer& out) const override;
  Deserializer& operator<<(Deserializer& in) override;
  _log_channel_config* CreateLogConfig() const override;

  unsigned maxSize = 0x2000000;
  unsigned timeout = 3000;  // milliseconds an event waits for the file's lock
  std::string file;
  bool oneday = false;
};

class FileFolderConfig : public BaseConfig<FileFolderConfig, _log_file_folder_channel_config, ChannelTypeFileFolder> {
 public:
  FileFolderConfig() = default;
  // Note the argument order, which is not the field order. Null texts are empty.
  FileFolderConfig(const std::string& folder, const std::string& prefix, const std::string& extension,
                   unsigned maxFiles, unsigned maxAge, unsigned maxSize, unsigned scanPeriod, const std::string& file);
  FileFolderConfig(const char* folder, const char* prefix, const char* extension, unsigned maxFiles,
                   unsigned maxAge, unsigned maxSize, unsigned scanPeriod, const char* file);

  void operator>>(Serializer& out) const override;
  Deserializer& operator<<(Deserializer& in) override;
  _log_channel_config* CreateLogConfig() const override;

  unsigned maxSize = 0xFFFFFFFF;   // no limit
  unsigned maxFiles = 0xFFFFFFFF;  // no count limit
  unsigned maxAge = 168;           // hours; 0xFFFFFFFF: no age limit
  unsigned scanPeriod = 1800000;   // milliseconds
  std::string folder;
  std::string file;
  std::string prefix;
  std::string extension;
};

// Holds one reference on its tracer; the tracer is not part of the stream form.
class CustomConfig : public BaseConfig<CustomConfig, _log_custom_channel_config, ChannelTypeCustom> {
 public:
  CustomConfig() = default;
  CustomConfig(const CustomConfig& source);
  CustomConfig& operator=(const CustomConfig& source);
  ~CustomConfig() override;

  _log_channel_config* CreateLogConfig() const override;

  _log_tracer_t* GetTracer() const { return tracer_; }
  // Takes a reference on `tracer` (may be null) and gives back the one held so far.
  void SetTracer(_log_tracer_t* tracer);

 private:
  _log_tracer_t* tracer_ = nullptr;
};

class LogScopeConfig : public BaseConfig<LogScopeConfig, _log_logscope_config, ChannelTypeLogScope> {
 public:
  void operator>>(Serializer& out) const override;
  Deserializer& operator<<(Deserializer& in) override;
  _log_channel_config* CreateLogConfig() const override;

  std::string folder;
  std::string prefix;  // the channel name when empty
  std::string extension = "log";
  unsigned maxSize = 0x100000;
  unsigned maxFiles = 10;
  unsigned compress = 1;  // 0 plain, 1 compressed, 2 rotated files compressed
  bool oneday = false;
};

class GateConfig : public BaseConfig<GateConfig, _log_gate_channel_config, ChannelTypeGate> {
 public:
  void operator>>(Serializer& out) const override;
  Deserializer& operator<<(Deserializer& in) override;
  _log_channel_config* CreateLogConfig() const override;

  std::string server;  // IPv4 address, dotted
  unsigned port = 0;
  bool filter = true;
};

// A configuration of the type's class with its defaults; none for 3, 5 and values above 10.
std::unique_ptr<ChannelConfig> CreateChannelConfig(std::uint32_t type);

// Reads a leading type dword and then that type's item sequence. No configuration for a type without
// class (only the leading item is consumed); a damaged stream throws as the deserializer does.
std::unique_ptr<ChannelConfig> RestoreFromStream(Deserializer& in);

}  // namespace Logging

#endif
