/*
 * Recovers the parameters that were written into the disk image this installer was started from.
 * InitInjectedParameters finds the image by matching the application's path with the mount points
 * that hdiutil lists; if that fails, a volume UUID stored in the bundle leads through diskutil's
 * list to the mount point and from there to the image. ExtractInjectedData then scans the raw
 * image file for the marked region, and DecodePayload splits and decodes it. The result is
 * computed on the first GetInjectedParameters call and kept, even when a failure on the way left
 * it empty.
 */
#include "enterprise/installer/mac/onramp/injection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/common/no_destructor.h"
#include "core/common/outside_text.h"
#include "core/include/common/registry/base64.h"
#include "core/linex/create_process.h"
#include "enterprise/common/http/curl_details.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "platform/bundle.h"
#include "platform/property_list.h"
#include "platform/translocation.h"

namespace Onramp {

namespace {

constexpr char StartMarker[] = "ORVELINSTARTINJ";
constexpr char EndMarker[] = "ORVELINENDINJ";
// Less one for the terminating zero that sizeof counts: 15 bytes here and 13 for the end marker.
constexpr std::size_t StartMarkerSize = sizeof StartMarker - 1;
constexpr std::size_t EndMarkerSize = sizeof EndMarker - 1;
constexpr std::size_t ReadSize = 4 * 1024 * 1024;
// The largest payload found wherever it lies, with both markers: what one read carries to the next.
constexpr std::size_t CarrySize = 4096 + StartMarkerSize + EndMarkerSize;
// A region that still holds its filler begins and ends with these words; their 9 and 5 letters
// make the shortest accepted payload 14 bytes.
constexpr char PlaceholderStart[] = "incipiens";
constexpr char PlaceholderEnd[] = "finis";
constexpr std::size_t MinimumPayload = sizeof PlaceholderStart - 1 + sizeof PlaceholderEnd - 1;
constexpr char AddressKey[] = "registration_address";
constexpr char TokenKey[] = "enrollment_token";

// The bytes of one token; empty text for a token that does not decode.
std::string DecodeToken(const std::string& token) {
  // Collects 6 bits per character and writes three bytes for every four characters: "TWFu" gives
  // "Man". Spaces are skipped wherever they stand, and padding may be missing, but no data may
  // follow it.
  std::string bytes;
  unsigned group = 0, count = 0, padding = 0;
  for (const char c : token) {
    const unsigned char value = Base64::UrlAlphabetEntry(c);
    if (value == Base64::DecodeInvalid) return {};
    if (value == Base64::DecodeSpace) continue;
    if (value == Base64::DecodePadding) {
      if (count == 0 || ++padding > 2) return {};
      continue;
    }
    if (padding > 0) return {};  // data after the padding
    group = group << 6 | static_cast<unsigned>(value);
    if (++count == 4) {
      bytes += static_cast<char>(group >> 16 & 0xFF);
      bytes += static_cast<char>(group >> 8 & 0xFF);
      bytes += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  // Handles the rest of an unfinished group. One character holds 6 bits, too few for a byte, so
  // the token is refused. Three hold 18 bits, of which the top 16 are two bytes ("TWE" gives
  // "Ma"); two hold 12, of which the top 8 are one ("TQ" gives "M").
  if (count == 1) return {};
  if (count == 3) {
    bytes += static_cast<char>(group >> 10 & 0xFF);
    bytes += static_cast<char>(group >> 2 & 0xFF);
  } else if (count == 2) {
    bytes += static_cast<char>(group >> 4 & 0xFF);
  }
  return bytes;
}

// The pieces of `text` between `separator`s, empty ones included.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

// The "Found injected value" lines of one region. The image is not signed, so its region may hold
// millions of pieces and values with line breaks: at most 100 lines, each value escaped as outside
// text is, then how many were left out.
class InjectedValueLines {
 public:
  void Write(const std::string& value) {
    if (written_ == MaxLines) {
      ++left_;
      return;
    }
    ++written_;
    Log("Found injected value: %s\n", value);
  }
  void Finish() {
    if (left_ > 0) Log("Injected values not logged: %zu\n", left_);
  }

 private:
  static constexpr std::size_t MaxLines = 100;
  std::size_t written_ = 0;
  std::size_t left_ = 0;
};

InjectedParameters DecodePayload(const std::string& payload) {
  Log("Found injection region of %zu bytes\n", payload.size());
  // This test also protects the one for the filler: with fewer than 5 bytes the subtraction there
  // would wrap round and compare would throw.
  if (payload.size() < MinimumPayload) {
    Log("Injection region is too small to be real: %u bytes\n", static_cast<unsigned>(payload.size()));
    return {};
  }
  if (payload.compare(0, sizeof PlaceholderStart - 1, PlaceholderStart) == 0 &&
      payload.compare(payload.size() - (sizeof PlaceholderEnd - 1), std::string::npos, PlaceholderEnd) == 0) {
    std::fputs("Injection region does not contain injected data\n", stderr);
    return {};
  }
  std::fputs("Found injected data, extrating parameters\n", stderr);
  InjectedParameters parameters;
  InjectedValueLines lines;
  // Splitting comes before decoding, since '~' is outside the base64url alphabet and so cannot be
  // part of a token. The place decides the meaning: piece 0 is the address itself, later ones are
  // "key=value".
  const std::vector<std::string> pieces = Split(payload, '~');
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;
    const std::string text = DecodeToken(pieces[i]);
    const std::size_t equals = text.find('=');
    // The log shows the enrollment token as stars, and the address with the password in its login
    // masked.
    if (i > 0 && equals != std::string::npos && text.compare(0, equals, TokenKey) == 0)
      lines.Write(std::string(TokenKey) + "=******");
    else
      lines.Write(i == 0 ? Http::Curl::CurlDetails::MaskUserInfoPassword(text) : text);
    if (i == 0) {
      parameters[AddressKey] = text;
    } else if (equals != std::string::npos && equals > 0) {
      // Cut at the first '=', so a value may contain more of them: "a=b=c" stores "b=c" under "a".
      // A piece without '=' or with nothing before it is not stored, and a repeated key keeps the
      // later value.
      parameters[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  lines.Finish();
  return parameters;
}

// The output of a system tool run through the shell; empty when it fails.
std::string ToolOutput(const char* command) {
  std::string output;
  const int status = LinuxEx::CreateProcessWaitCollectOut(output, command, false, nullptr);
  // The tool shows names from the images, which anyone may have chosen.
  Log("Running cmd <%s>. ret: %d, Output:\n%s", command, status, output);
  // A failed tool's partial output is logged above and then dropped, so no list is read from it.
  if (status != 0) output.clear();
  return output;
}

// The property list dictionary of a tool's output; none (logged) when it is not one.
std::optional<Platform::PropertyList> ToolDictionary(const std::string& text, const char* tool) {
  std::optional<Platform::PropertyList> list = Platform::ParsePropertyList(text);
  if (!list || list->kind != Platform::PropertyList::Kind::Dictionary) {
    Log("Failed to deserialize %s plist: %s", tool, list ? "not a dictionary" : "not a property list");
    return std::nullopt;
  }
  return list;
}

// The items of the array `key` of a dictionary; empty when it is none.
const std::vector<Platform::PropertyList>& ArrayItems(const Platform::PropertyList& dictionary, const char* key) {
  // Static because the function returns a reference, which has to outlive the call when there is
  // no array.
  static const std::vector<Platform::PropertyList> none;
  const Platform::PropertyList* array = dictionary.Find(key);
  if (!array || array->kind != Platform::PropertyList::Kind::Array) return none;
  return array->items;
}

bool IsDictionary(const Platform::PropertyList& value) { return value.kind == Platform::PropertyList::Kind::Dictionary; }

// The mount point holds `path`: the path itself, or a folder below it ("/Volumes/X 1" is not below
// "/Volumes/X").
bool HoldsPath(const std::string& mountPoint, const std::string& path) {
  // The prefix alone is not enough: for "/Volumes/X" (10 characters) the path "/Volumes/X/A.app"
  // has '/' at index 10 and is held, while "/Volumes/X 1/A.app" has a blank there and is not. An
  // empty mount point would be a prefix of any path, so it is refused.
  if (mountPoint.empty() || path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  return path.size() == mountPoint.size() || mountPoint.back() == '/' || path[mountPoint.size()] == '/';
}

// The image of the first system entity whose mount point `matches`; logs with `prefix`.
template <class Match>
std::string FindImage(const char* prefix, const std::string& applicationPath, const std::string& hdiutilPlist,
                      Match matches) {
  // Entries that are no dictionary or lack a needed string are passed over, so one odd image does
  // not end the search. The first match in the tool's order wins.
  const std::optional<Platform::PropertyList> info = ToolDictionary(hdiutilPlist, "hdiutil");
  if (!info) return {};
  for (const Platform::PropertyList& image : ArrayItems(*info, "images")) {
    if (!IsDictionary(image)) continue;
    const std::optional<std::string> imagePath = image.String("image-path");
    if (!imagePath) continue;
    Log("%s: processing image %s", prefix, *imagePath);
    for (const Platform::PropertyList& entity : ArrayItems(image, "system-entities")) {
      if (!IsDictionary(entity)) continue;
      const std::optional<std::string> mountPoint = entity.String("mount-point");
      if (!mountPoint) continue;
      Log("%s: processing mp %s for image %s", prefix, *mountPoint, *imagePath);
      if (matches(*mountPoint)) {
        Log("%s: success mp %s image %s", prefix, *mountPoint, *imagePath);
        return *imagePath;
      }
    }
  }
  Log("%s: dmg not found for %s", prefix, applicationPath);
  return {};
}

std::string ApplicationPath(const std::string& bundlePath) {
  // macOS can run a downloaded application from a randomised path outside the image's volume, and
  // then only the original path can be matched with the image's mount point. Without an answer
  // from the system, or without an original path, the bundle's own path is used.
  const std::optional<bool> translocated = Platform::Translocation::IsTranslocated(bundlePath);
  if (!translocated) {
    Log("Failed to find required symbols in Security framework");
  } else if (!*translocated) {
    Log("Bundle is not translocated");
  } else {
    Log("Bundle is translocated, trying to untranslocate");
    if (const std::optional<std::string> original = Platform::Translocation::OriginalPath(bundlePath)) {
      Log("Got untranslocated path %s", *original);
      return *original;
    }
    Log("untranslocation failed, returning original path");
  }
  return bundlePath;
}

// The first line of the bundle's volume-UUID file; empty when it cannot be read.
std::string VolumeUUID(const std::string& bundlePath) {
  Log("GetVolumeUUID:Current bundle path is: %s", bundlePath);
  const std::string path = bundlePath + "/Contents/Resources/.dmg_uuid";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    const int error = errno;
    Log("GetVolumeUUID:Failed to open Volume UUID file %s: %s (errno: %d)\n", path, std::strerror(error), error);
    return {};
  }
  Log("GetVolumeUUID:Volume UUID file %s opened successfully\n", path);
  // At most 127 bytes are read; the text is cut at the first line feed or zero byte, so a file
  // without a final line feed works too.
  char buffer[128] = {};
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  std::string uuid(buffer, got);
  uuid = uuid.substr(0, uuid.find('\n'));
  uuid = uuid.substr(0, uuid.find('\0'));
  Log("GetVolumeUUID:Volume UUID=%s\n", uuid);
  return uuid;
}

InjectedParameters InitInjectedParameters() {
  const std::string bundlePath = Platform::MainBundlePath();
  Log("Current bundle path is: %s", bundlePath.empty() ? "(null)" : bundlePath);
  if (bundlePath.empty()) return {};
  const std::string applicationPath = ApplicationPath(bundlePath);
  Log("InitInjectedParameters: App path resolved to %s", applicationPath);

  const std::string hdiutil = ToolOutput("hdiutil info -plist");
  std::string image = Detail::ResolveDmgPath(applicationPath, hdiutil);
  Log("InitInjectedParameters: DMG path resolved to %s", image);
  if (image.empty()) {
    // Reached when no mounted image is found to hold the application's path. The UUID gives a
    // mount point, and the mount point gives the image; a step without a result ends with no
    // parameters.
    const std::string uuid = VolumeUUID(bundlePath);
    if (uuid.empty()) return {};
    const std::string mountPoint =
        Detail::ResolveMountByVolumeUUID(applicationPath, ToolOutput("diskutil list -plist"), uuid);
    if (mountPoint.empty()) return {};
    image = Detail::ResolveDmgPathByMountPoint(applicationPath, hdiutil, mountPoint);
    if (image.empty()) return {};
    Log("InitInjectedParameters: DMG path resolved via UUID file to %s, uuid %s", image,
        uuid);
  }
  std::FILE* file = std::fopen(image.c_str(), "rb");
  if (!file) {
    const int error = errno;
    Log("Failed to open DMG %s: %s (errno: %d)\n", image, std::strerror(error), error);
    return {};
  }
  Log("Opened DMG %s successfully\n", image);
  InjectedParameters parameters = Detail::ExtractInjectedData(file);
  std::fclose(file);
  return parameters;
}

}  // namespace

// The first call runs the tools and reads the image, so it can take a while; other threads that
// call meanwhile wait for its result, as the language guarantees for a local static.
const InjectedParameters& GetInjectedParameters() {
  // Abandoned steps may still read it while the process ends.
  static const Common::NoDestructor<InjectedParameters> parameters(InitInjectedParameters());
  return *parameters;
}

namespace Detail {

std::string ResolveDmgPath(const std::string& applicationPath, const std::string& hdiutilPlist) {
  return FindImage("ResolveDmgPath", applicationPath, hdiutilPlist,
                   [&](const std::string& mountPoint) { return HoldsPath(mountPoint, applicationPath); });
}

std::string ResolveDmgPathByMountPoint(const std::string& applicationPath, const std::string& hdiutilPlist,
                                       const std::string& mountPoint) {
  return FindImage("ResolveDmgPathByMount", applicationPath, hdiutilPlist,
                   [&](const std::string& candidate) { return candidate == mountPoint; });
}

std::string ResolveMountByVolumeUUID(const std::string& applicationPath, const std::string& diskutilPlist,
                                     const std::string& uuid) {
  const std::optional<Platform::PropertyList> list = ToolDictionary(diskutilPlist, "diskutil");
  if (!list) return {};
  for (const Platform::PropertyList& disk : ArrayItems(*list, "AllDisksAndPartitions")) {
    if (!IsDictionary(disk)) continue;
    for (const Platform::PropertyList& partition : ArrayItems(disk, "Partitions")) {
      if (!IsDictionary(partition)) continue;
      const std::optional<std::string> volume = partition.String("VolumeUUID");
      const std::optional<std::string> mountPoint = partition.String("MountPoint");
      if (!volume || !mountPoint) continue;
      Log("ResolveMountByVolumeUUID: processing UUID %s MP %s", *volume,
          *mountPoint);
      if (*volume == uuid) {
        Log("ResolveMountByVolumeUUID: success UUID %s MP %s", *volume,
            *mountPoint);
        return *mountPoint;
      }
    }
  }
  Log("ResolveMountByVolumeUUID: MountPoint not found for %s", applicationPath);
  return {};
}

InjectedParameters ExtractInjectedData(std::FILE* file) {
  std::vector<char> buffer(ReadSize + CarrySize);
  std::size_t position = 0;
  for (;;) {
    const std::size_t got = std::fread(buffer.data() + position, 1, ReadSize, file);
    if (got == 0 || std::ferror(file)) break;
    const char* begin = buffer.data();
    const char* end = buffer.data() + position + got;
    const char* start = static_cast<const char*>(memmem(begin, end - begin, StartMarker, StartMarkerSize));
    if (start) {
      const char* payload = start + StartMarkerSize;
      const char* stop = static_cast<const char*>(memmem(payload, end - payload, EndMarker, EndMarkerSize));
      // The first region with content decides: its result is returned even if it holds nothing but
      // filler. An end marker directly behind the start marker does not count.
      if (stop && stop > payload) return DecodePayload(std::string(payload, stop));
    }
    // fread gives fewer bytes than asked for only at the end of the file or on an error, so there
    // is no further block.
    if (got < ReadSize) break;
    // A region of up to 4124 bytes, markers included, that is cut by the block's end begins within
    // the last 4123 bytes and so lies whole in the next buffer, if the file holds the rest. `end`
    // takes in the carried part, and a full block is larger than the tail, so the copy stays
    // inside the buffer.
    std::memmove(buffer.data(), end - CarrySize, CarrySize);
    position = CarrySize;
  }
  if (std::ferror(file)) {
    const int error = errno;
    Log("Error while reading from file: %s (errno: %d)\n", std::strerror(error), error);
  }
  Log("Injection region is not found\n");
  return {};
}

}  // namespace Detail

}  // namespace Onramp
