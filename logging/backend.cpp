/*
 * Implements the common part of a channel's output: event filtering, flag composition, links,
 * event reports and named properties. A property is either declared, an entry that points at a
 * variable, an accessor or a fixed number, or extra, a name and numeric text kept in a map. Reads
 * and writes go through GetProperty and SetProperty, which take the lock, search the declared
 * entries first and turn to the map when no entry settles the request. Derived back ends declare
 * their entries before callers can find them by name.
 */
#include "logging/backend.h"

#include <algorithm>
#include <cstring>

#include "core/common/assert.h"
#include "logging/hot_path.h"
#include "logging/value_names.h"

namespace Logging {

namespace {

const char InvalidPropertyType[] = "!\"invalid property type\"";

}  // namespace

// An event at exactly the configured level passes: with level 2, an event of level 1 is skipped
// and one of level 2 is not.
LOGGING_HOT bool Backend::SkipEvent(const LogEvent& event) const {
  const ChannelConfig& config = GetConfig();
  return !config.enabled || event.GetLevel() < config.level;
}

unsigned int Backend::ReadLog(int, std::string&, int) { return LOGGING_RC_NO_LOG; }

unsigned int Backend::CreateSubchannel(const char*, const char*, std::string&) {
  return LOGGING_RC_UNSUPPORTED_BACKEND_TYPE;
}

// The mask keeps a configuration from switching on the back end's own bits: 0x8000 and 0x4000 lie
// outside 0x303ffc. Own bits 0xc000 with configured flags 0x1000f4 give 0x10c0f4.
LOGGING_HOT int Backend::GetFlags() const { return flags_ | static_cast<int>(GetConfig().flags & OutputFlagsMask); }

unsigned int Backend::AddLink(const char* name) {
  // Must come before the search, since comparing a std::string with a null pointer is undefined.
  if (!name) return LOGGING_RC_INVALID_PARAM;
  // Both link refusals answer 6, whichever way round.
  if (std::find(links_.begin(), links_.end(), name) != links_.end()) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  links_.emplace_back(name);
  return LOGGING_RC_NOERROR;
}

unsigned int Backend::RemoveLink(const char* name) {
  if (!name) return LOGGING_RC_INVALID_PARAM;
  const auto found = std::find(links_.begin(), links_.end(), name);
  if (found == links_.end()) return LOGGING_RC_CHANNEL_DOES_NOT_EXIST;
  // Later links move up one place, so the order stays, but references and iterators to the removed
  // link and those after it become invalid.
  links_.erase(found);
  return LOGGING_RC_NOERROR;
}

void Backend::ReportEvent(_log_channel_event kind, void* data, unsigned int size) {
  if (eventCallback_) eventCallback_(eventCallbackUser_, kind, data, size);
}

// The entry keeps both pointers and copies neither the name nor the variable, so both must outlive
// the entry. Reads then see the variable's current value.
void Backend::AddProperty(const char* name, bool readOnly, unsigned int* value) {
  properties_.push_back(PropertyEntry{name, readOnly, PropertyDword, value, nullptr, 0});
}

void Backend::AddProperty(const char* name, bool readOnly, bool* value) {
  properties_.push_back(PropertyEntry{name, readOnly, PropertyBool, value, nullptr, 0});
}

void Backend::AddProperty(const char* name, bool readOnly, std::string* value) {
  properties_.push_back(PropertyEntry{name, readOnly, PropertyString, value, nullptr, 0});
}

// The null value pointer is what makes GetProperty and SetProperty turn to the accessor.
void Backend::AddProperty(const char* name, bool readOnly, PropertyType type, PropertyAccessor accessor) {
  properties_.push_back(PropertyEntry{name, readOnly, type, nullptr, accessor, 0});
}

// Being marked read-only, the entry is refused by SetProperty before its type is looked at.
void Backend::AddFixedProperty(const char* name, unsigned int value) {
  properties_.push_back(PropertyEntry{name, true, PropertyDword, nullptr, nullptr, value});
}

// Compares case-sensitively and answers the first match. The pointer leads into the vector, so it
// is good only until the entries change; GetProperty and SetProperty use it while holding the
// lock.
const Backend::PropertyEntry* Backend::FindProperty(const char* name) const {
  for (const PropertyEntry& entry : properties_) {
    if (entry.name && std::strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

std::vector<std::string> Backend::GetPropertyName(bool extra) {
  MutexLocker locker(lock_);
  std::vector<std::string> names;
  if (extra) {
    for (const auto& property : extraProperties_) names.push_back(property.first);
  } else {
    // A null name becomes an empty text so that the list keeps one item per entry, in step with
    // the array.
    for (const PropertyEntry& entry : properties_) names.emplace_back(entry.name ? entry.name : "");
  }
  return names;
}

// Properties are read and written under the back end's lock: the manager changes them under its
// read lock only, so two threads may do so at once.
unsigned int Backend::GetProperty(const char* name, std::string& value) {
  if (!name) return LOGGING_RC_INVALID_PARAM;
  MutexLocker locker(lock_);
  if (const PropertyEntry* entry = FindProperty(name)) {
    switch (entry->type) {
      case PropertyDword: {
        unsigned number = entry->fixed;
        if (entry->value) {
          number = *static_cast<const unsigned*>(entry->value);
        } else if (entry->accessor) {
          // The accessor runs with the lock held. A non-zero code ends the read here, before the
          // caller's text is touched.
          if (unsigned rc = entry->accessor(this, name, &number, true)) return rc;
        }
        value = std::to_string(number);
        return LOGGING_RC_NOERROR;
      }
      case PropertyBool: {
        bool flag = entry->fixed != 0;
        if (entry->value) {
          flag = *static_cast<const bool*>(entry->value);
        } else if (entry->accessor) {
          if (unsigned rc = entry->accessor(this, name, &flag, true)) return rc;
        }
        value = flag ? "1" : "0";
        return LOGGING_RC_NOERROR;
      }
      case PropertyString:
        if (entry->value) {
          value = *static_cast<const std::string*>(entry->value);
        } else if (entry->accessor) {
          // The accessor writes straight into the caller's string, so unlike the number cases a
          // failure may leave it changed.
          return entry->accessor(this, name, &value, true);
        } else {
          value.clear();
        }
        return LOGGING_RC_NOERROR;
      default:
        AssertionFailed(InvalidPropertyType, __FILE__, __LINE__);
        break;
    }
  }
  return GetExtraProperty(name, value);
}

// Takes no lock of its own; GetProperty calls it with the lock held.
unsigned int Backend::GetExtraProperty(const char* name, std::string& value) const {
  const auto found = extraProperties_.find(name);
  if (found == extraProperties_.end()) return LOGGING_RC_NO_SUCH_PROPERTY;
  value = found->second;
  return LOGGING_RC_NOERROR;
}

// Goes through the text form, so it serves declared and extra properties alike and leaves the
// locking to GetProperty. On failure the caller's number is unchanged. A parsed -1 comes out as
// 4294967295.
unsigned int Backend::GetDWordProperty(const char* name, unsigned int& value) {
  std::string text;
  if (unsigned rc = GetProperty(name, text)) return rc;
  long number = 0;
  if (!StrTol(text.c_str(), number)) return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
  value = static_cast<unsigned>(number);
  return LOGGING_RC_NOERROR;
}

unsigned int Backend::SetProperty(const char* name, const char* value) {
  if (!name || !*name) return LOGGING_RC_INVALID_PARAM;
  // Null counts as empty text from here on, which clears a declared string but removes an extra
  // property.
  if (!value) value = "";
  MutexLocker locker(lock_);
  if (const PropertyEntry* entry = FindProperty(name)) {
    if (entry->readOnly) return LOGGING_RC_READ_ONLY;
    switch (entry->type) {
      case PropertyString:
        if (entry->value) {
          *static_cast<std::string*>(entry->value) = value;
          return LOGGING_RC_NOERROR;
        }
        if (entry->accessor) {
          // The accessor expects a std::string behind its pointer, so the text is copied into one
          // that lives for the call.
          std::string text = value;
          return entry->accessor(this, name, &text, false);
        }
        return LOGGING_RC_READ_ONLY;
      case PropertyDword:
      case PropertyBool: {
        long number = 0;
        if (!StrTol(value, number)) return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
        if (entry->type == PropertyBool) {
          // Any non-zero number means true: setting 2 stores true, which GetProperty reads back as
          // "1".
          bool flag = number != 0;
          if (entry->value) {
            *static_cast<bool*>(entry->value) = flag;
            return LOGGING_RC_NOERROR;
          }
          if (entry->accessor) return entry->accessor(this, name, &flag, false);
        } else {
          unsigned dword = static_cast<unsigned>(number);
          if (entry->value) {
            *static_cast<unsigned*>(entry->value) = dword;
            return LOGGING_RC_NOERROR;
          }
          if (entry->accessor) return entry->accessor(this, name, &dword, false);
        }
        return LOGGING_RC_READ_ONLY;  // a fixed number
      }
      default:
        AssertionFailed(InvalidPropertyType, __FILE__, __LINE__);
        break;
    }
  }
  return SetExtraProperty(name, value);
}

unsigned int Backend::SetExtraProperty(const char* name, const char* value) {
  // Empty text deletes the entry, so an extra property never holds an empty value; deleting an
  // unknown name is an error.
  if (!*value) return extraProperties_.erase(name) ? LOGGING_RC_NOERROR : LOGGING_RC_NO_SUCH_PROPERTY;
  long number = 0;
  if (!StrTol(value, number)) return LOGGING_RC_PROPERTY_TYPE_MISMATCH;
  // Keeps the text as given, not the parsed number, and replaces an earlier value of the same
  // name.
  extraProperties_[name] = value;
  return LOGGING_RC_NOERROR;
}

}  // namespace Logging
