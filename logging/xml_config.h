#ifndef LOGGING_XML_CONFIG_H
#define LOGGING_XML_CONFIG_H

// XML configuration files: channels with their back ends, levels, redirections, links, the default
// channel and back-end properties, read into the process's manager.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "core/file/file.h"
#include "core/xml/xml_parser.h"
#include "logging/channel_config.h"
#include "logging/manager.h"

namespace Logging {

// An input stream over a C file opened for reading. A file that cannot be opened leaves the stream
// empty with the open error (0x40007) as its last error.
class FileStream : public i_file {
 public:
  explicit FileStream(const std::string& path);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  using i_file::Read;
  void Read(void* buffer, std::size_t size, std::size_t& done) override;

 private:
  std::FILE* file_ = nullptr;
};

// A view of one element. Attribute names are compared exactly.
class XmlAccessor {
 public:
  explicit XmlAccessor(const xml_parser::tag& tag) : tag_(tag) {}

  const xml_parser::tag& GetTag() const { return tag_; }
  bool HasAttribute(const char* name) const;
  // The attribute as UTF-8; empty when absent.
  std::string GetStringAttribute(const char* name) const;
  // "true" and "false" (exactly), else a decimal number that is not 0; false when absent.
  bool GetBoolAttribute(const char* name) const;

 private:
  const xml_parser::tag& tag_;
};

// folder, '/' unless folder is empty or ends in one, then name.
std::string JoinPaths(const std::string& folder, const std::string& name);

// Reads the configuration files that mode chooses into the process's manager: XmlConfigExecutable the
// executable's own file of the folder, XmlConfigFile the one named file, any other value every
// ".config" file of the folder (empty: the executable's folder). Failures are traced, never reported.
void ParseConfig(const std::string& folder, const std::string& file, InitConfigBase::XmlConfigType mode);

// The configuration that a "channel" element describes; none for a type the files do not configure
// (among them "gate" and "custom").
std::unique_ptr<ChannelConfig> ReadChannelConfig(const XmlAccessor& element);

}  // namespace Logging

#endif
