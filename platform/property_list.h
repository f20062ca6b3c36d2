#ifndef PLATFORM_PROPERTY_LIST_H
#define PLATFORM_PROPERTY_LIST_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

// A value of a property list: the target system's settings and information files (Info.plist, the
// system version, tool output), in their XML form ("plist" root element).
struct PropertyList {
  enum class Kind { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };

  Kind kind = Kind::String;
  // String and Date: the text; Integer and Real: the number as written.
  std::string text;
  bool boolean = false;
  std::vector<unsigned char> data;
  std::vector<PropertyList> items;                             // Array
  std::vector<std::pair<std::string, PropertyList>> entries;  // Dictionary, keys unique, in file order

  // The dictionary's entry `key`; null when this is no dictionary or it has no such entry.
  const PropertyList* Find(const std::string& key) const;
  // The dictionary's entry `key` when it is a string.
  std::optional<std::string> String(const std::string& key) const;
  // An Integer as a number; none for other kinds or a number out of range.
  std::optional<long long> Integer() const;
};

// The property list in `content` or in the file at `path`; none when it cannot be read or is not a
// property list (the binary form of the target system is not read).
std::optional<PropertyList> ParsePropertyList(const std::string& content);
std::optional<PropertyList> ReadPropertyList(const std::string& path);

// The main bundle's information dictionary ("Contents/Info.plist"); none when the process has no
// main bundle or the file is missing, unreadable or not a dictionary.
std::optional<PropertyList> MainBundleInfo();

}  // namespace Platform

#endif
