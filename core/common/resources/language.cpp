#include "core/common/resources/language.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>

#include "core/common/no_destructor.h"
#include "core/common/text_conversion.h"
#include "core/common/unix/mutex.h"
#include "platform/preferred_languages.h"

namespace {

struct LocaleRow {
  const char* prefix;
  const char* locale;
};

// Supported regional locales, searched in this order; every other locale is its language alone.
constexpr LocaleRow LocaleMapping[] = {
    {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
    {"en_UK", "en_GB"}, {"es_MX", "es_MX"}, {"pt_BR", "pt_BR"}, {"en_GB", "en_GB"},
};

// Locale names from the environment and the system are handled in a buffer of this size.
constexpr std::size_t LocaleBufferSize = 64;

constexpr char EnvironmentVariable[] = "ORVELIN_LANGUAGE_LIST";

void AppendMapped(std::vector<std::string>& list, std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  list.push_back(Common::ToSupportedLocale(name.c_str()));
}

// After each run of locales of one language comes the bare language, unless the run already ends
// with it.
std::vector<std::string> InsertBareLanguages(const std::vector<std::string>& locales) {
  std::vector<std::string> out;
  bool open = false;
  std::string run;
  for (const std::string& entry : locales) {
    if (entry.size() == 2) {
      if (open) out.push_back(run);
      open = false;
      out.push_back(entry);
    } else if (open && entry.compare(0, run.size(), run) == 0) {
      out.push_back(entry);
    } else {
      if (open) out.push_back(run);
      run = entry.substr(0, 2);
      open = true;
      out.push_back(entry);
    }
  }
  if (open) out.push_back(run);
  return out;
}

struct LanguageSwitchData {
  LanguageSwitchData() {
    std::vector<std::string> detected = Common::AutodetectLocales();
    if (std::all_of(detected.begin(), detected.end(), [](const std::string& s) { return s.empty(); }))
      detected = {"en"};
    for (const std::string& locale : detected) {
      Add(locale);
      Add(Common::GetFallbackLocale(locale));
    }
  }
  void Add(const std::string& locale) {
    if (!locale.empty() && std::find(languages.begin(), languages.end(), locale) == languages.end())
      languages.push_back(locale);
  }

  std::vector<std::string> languages;
  Mutex lock;  // guards both lists; recursive, so subscribers may look texts up and subscribe
  std::vector<void (*)()> subscribers;

  // Never destroyed: lookups in threads that run while the program exits still read the list.
  static LanguageSwitchData& Instance() {
    static Common::NoDestructor<LanguageSwitchData> instance;
    return *instance;
  }
};

// Subscriptions whose first call is still running (guarded by the language lock).
long recursion = 0;

}  // namespace

namespace Common {

std::string ToSupportedLocale(const char* name) {
  if (!name || !name[0] || !name[1]) return {};
  for (const LocaleRow& row : LocaleMapping)
    if (std::strncmp(name, row.prefix, std::strlen(row.prefix)) == 0) return row.locale;
  return std::string(name, 2);
}

std::string GetFallbackLocale(const std::string& locale) {
  if (locale == "zh_TW") return "zh";
  if (locale == "es") return "es_ES";
  if (locale == "pt_BR") return "pt";
  return {};
}

std::vector<std::string> AutodetectLocales() {
  std::vector<std::string> locales;
  if (const char* list = getenv(EnvironmentVariable)) {
    // Every piece counts, the empty ones and the one after the last ';' included; a piece is cut to
    // the locale buffer (the mapping looks at its first seven characters only).
    const std::string text = list;
    for (std::size_t at = 0, next;; at = next + 1) {
      next = text.find(';', at);
      const std::string piece = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
      AppendMapped(locales, piece.substr(0, LocaleBufferSize - 1));
      if (next == std::string::npos) break;
    }
  }
  for (const std::string& language : Platform::PreferredLanguages())
    if (language.size() < LocaleBufferSize) AppendMapped(locales, language);
  return InsertBareLanguages(locales);
}

std::vector<std::string> GetLanguageList() {
  LanguageSwitchData& data = LanguageSwitchData::Instance();
  MutexLocker locked(data.lock);
  return data.languages;
}

si_file* OpenFileByLocale(si_dir* dir, const char* name, const char* locale) {
  if (!dir || !name || !locale || !locale[0]) return nullptr;
  const std::string path = std::strcmp(locale, "en") == 0 ? std::string(name) : std::string(locale) + "/" + name;
  std::u16string wide;
  ConvertFromUtf8(wide, path.c_str());
  return dir->OpenI(wide.c_str(), false);
}

si_file* OpenLocalizedDataFile(si_dir* dir, const char* name, char* locale, unsigned size) {
  if (!dir || !name) return nullptr;
  return OpenLocalizedDataFile(dir, name, locale, size, GetLanguageList());
}

si_file* OpenLocalizedDataFile(si_dir* dir, const char* name, char* locale, unsigned size,
                               const std::vector<std::string>& languages) {
  if (!dir || !name) return nullptr;
  std::string served = "en";
  si_file* file = nullptr;
  for (const std::string& language : languages) {
    file = OpenFileByLocale(dir, name, language.c_str());
    if (file) {
      served = language;
      break;
    }
  }
  if (!file) file = OpenFileByLocale(dir, name, "en");
  if (file && locale && size != 0) {
    const std::size_t length = std::min<std::size_t>(served.size(), size - 1);
    std::memcpy(locale, served.data(), length);
    locale[length] = '\0';
  }
  return file;
}

}  // namespace Common

namespace ResourceApi {

bool SwitchLanguage(const char* locale) {
  const std::string mapped = Common::ToSupportedLocale(locale);
  if (mapped.empty()) return false;
  LanguageSwitchData& data = LanguageSwitchData::Instance();
  MutexLocker locked(data.lock);
  if (data.languages.size() == 1 && data.languages[0] == mapped) return true;
  data.languages = {mapped};
  // A copy: a subscriber may subscribe others while it runs.
  const std::vector<void (*)()> subscribers = data.subscribers;
  for (void (*callback)() : subscribers) callback();
  return true;
}

void SubscribeLanguageEvents(void (*callback)()) {
  if (!callback) return;
  LanguageSwitchData& data = LanguageSwitchData::Instance();
  MutexLocker locked(data.lock);
  auto& list = data.subscribers;
  if (std::find(list.begin(), list.end(), callback) != list.end()) return;
  // Before the callbacks whose first call is still running: a callback subscribed from inside
  // another's first call is told of a switch before that one.
  const long pending = std::min<long>(recursion, static_cast<long>(list.size()));
  list.insert(list.end() - pending, callback);
  struct Running {
    Running() { ++recursion; }
    ~Running() { --recursion; }
  } running;
  callback();
}

void UnsubscribeLanguageEvents(void (*callback)()) {
  LanguageSwitchData& data = LanguageSwitchData::Instance();
  MutexLocker locked(data.lock);
  auto& list = data.subscribers;
  list.erase(std::remove(list.begin(), list.end(), callback), list.end());
}

}  // namespace ResourceApi
