#ifndef LOGGING_LOG_EVENT_H
#define LOGGING_LOG_EVENT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/common/non_copyable.h"
#include "core/common/time/datetime.h"
#include "logging/ext/include/logging/log.h"

namespace Logging {

// Bit of a back end's own flag word that the event reads: colour sequences stay in the text.
constexpr int KeepEscapesFlag = 0x1;

// The message prefix handed to the renderer: a final text (raw) or a template expanded per rendering.
struct PrefixParams {
  const char* text;  // may be null
  bool raw;
};

// Placeholders of a template.
enum TemplatePlaceholder : unsigned {
  TemplatePid = 1,     // "{pid}"
  TemplatePName = 2,   // "{pname}"
  TemplateDate = 4,    // "{date}"
  TemplateTarget = 8,  // "{target}"
  TemplateAll = 15,
};

struct ProcessTemplateParam {
  unsigned allowed;    // TemplatePlaceholder bits
  const char* target;  // "{target}"; "0" when null
};

// Expands the allowed placeholders of `text` (null: empty result). `unresolved`, when given, receives
// the bits of the placeholders found but not allowed; those stay in the text.
std::string ProcessTemplate(const char* text, const ProcessTemplateParam& param, unsigned int* unresolved);

// The qualified name of the function in a signature: the word before the first '(' (or the end).
const char* QualifiedFunction(const char* signature, int& length);

// Cuts every recognised colour sequence out of the text; true when something was removed.
bool RemoveEscapeChars(std::string& text);

// The record of one log call. Nothing is formatted when it is built; each back end asks for its text
// or line with its own flags and prefix, and what was rendered is kept for the next back end with
// the same needs. An event belongs to the thread that sent it.
class LogEvent : private Common::NonCopyable {
 public:
  struct CommonData {
    const char* channel;  // as the sender passed it; may be null or carry a hive after '#'
    int level;
    unsigned short module;
    unsigned short code;
    std::string channelName;  // the name before the hive, when the id carries one
    const char* name;         // cache of GetChannelID: the id itself, or channelName's text
    bool channelNameSet;
  };
  struct SourceData {
    const char16_t* text;
    const _log_event_field* fields;
    int count;
    const _log_error_t* error;
  };
  // A scope that an enter or leave event reports. The start time is invalid while startSeconds holds
  // `Common::DateTime__V2::DateTime::InvalidSeconds`.
  struct ScopeRecord {
    std::uint64_t id;
    long long startSeconds;
    int startMilliseconds;
  };
  struct Eol {
    std::size_t length;
    const char* text;
  };

  // Renders an error record: (channel id, level, error, receives a malloc'ed text or null when no
  // text is wanted, brief switch, module, code).
  using ErrorsFormatterHook = void (*)(const char* channel, int level, const _log_error_t* error, char** text,
                                       int brief, unsigned short* module, unsigned short* code);
  // Renders a text with fields into a malloc'ed UTF-8 text.
  using FieldsFormatterHook = void (*)(const char16_t* text, const _log_event_field* fields, int count, char** out);

  static constexpr std::size_t InlineSize = 16384;
  // Room of a formatted text, the terminating NUL included.
  static constexpr std::size_t TextLimit = 16383;

  LogEvent(const char* channel, unsigned short module, unsigned short code, int level, const char16_t* text,
           const _log_event_field* fields, int count);
  LogEvent(const char* channel, int level, const _log_line_tag* tag, const char* format, va_list args);
  LogEvent(const char* channel, int level, const _log_error_t* error);
  ~LogEvent();

  const CommonData& GetCommonData() const { return common_; }
  const SourceData& GetSourceData() const { return source_; }
  int GetLevel() const { return common_.level; }

  // The channel id up to its first '#'; null for a null id.
  const char* GetChannelID();
  // What follows the first '#'; empty when nothing does.
  std::string GetHive() const;
  bool ForRegularChannel() const;

  const char* GetTimestamp(int flags);
  const char* GetTid();
  const char* GetPid();
  static const char* GetPName();

  const std::string& FormatMessageText(int flags, bool& changed);
  // The line body: signature, prefix, text, attachment, line end. Valid until the next rendering;
  // null (length 0) when memory for a long body cannot be had.
  const char* GetOutputBuffer(int flags, const PrefixParams& prefix, std::size_t& length);
  // The complete line: timestamp, process name, process id, thread id, body; no NUL.
  std::size_t GetOutputBuffer(int flags, const PrefixParams& prefix, std::vector<char>& line);

  bool IsAsync() const { return async_; }
  void MarkAsync() { async_ = true; }

  // For events built outside the entry points of the manager (which set none of these).
  void SetRawAttachment(const char* data, std::size_t length);
  void SetScopeEnter(ScopeRecord* record);
  void SetScopeLeave(ScopeRecord* record, bool byException);

  // Shared by all events. Process and TZD are filled once by Initialize.
  static char Process[256];  // executable file name without its extension
  static char TZD[16];       // "+05:30 "
  static ErrorsFormatterHook ErrorsFormatter;
  static FieldsFormatterHook FieldsFormatter;
  static const Eol PosixEol;
  static const Eol& NativeEol;
  static void Initialize();

 private:
  const Common::DateTime__V2::DateTime& GetTime();
  // Formats into the inline buffer from `offset`, at most up to the text limit; the new end.
  std::size_t FormatInto(std::size_t offset, const char* format, va_list args);
  std::size_t PrintInto(std::size_t offset, const char* format, ...) __attribute__((format(printf, 3, 4)));
  std::size_t AppendLineTag(int flags, std::size_t offset);
  std::size_t EnterMessage(int flags);
  std::size_t LeaveMessage();

  CommonData common_;
  SourceData source_;
  const _log_line_tag* tag_ = nullptr;
  const char* format_ = nullptr;
  va_list args_;
  bool hasArgs_ = false;
  const char* attachment_ = nullptr;
  std::size_t attachmentLength_ = 0;
  ScopeRecord* scopeEnter_ = nullptr;
  ScopeRecord* scopeLeave_ = nullptr;
  bool leftByException_ = false;
  std::optional<Common::DateTime__V2::DateTime> time_;
  // The instant the timestamp was taken at (InvalidSeconds: not yet), from which time_ is made.
  long long takenSeconds_ = Common::DateTime__V2::DateTime::InvalidSeconds;
  int takenMilliseconds_ = 0;
  char timestamp_[32] = {};
  char timestampTzd_[32] = {};
  char tid_[32] = {};
  char pid_[32] = {};
  int textFlags_ = 0;
  std::string text_;
  const char* output_ = nullptr;
  std::size_t outputLength_ = 0;
  int outputFlags_ = 0;
  std::size_t outputPrefixLength_ = 0;
  char* heap_ = nullptr;
  bool async_ = false;
  // Last, so that an event touches only the part of it that a line fills.
  char inline_[InlineSize];
};

// Writes colour sequences to standard output or standard error, only when that stream is a terminal.
class Colorizer : private Common::NonCopyable {
 public:
  explicit Colorizer(bool toStandardError);
  // Resets the colour.
  ~Colorizer();
  // Writes the sequence; null means the reset "\033[0m".
  void Escape(const char* sequence);
  // Reads ESC '[' numbers separated by ';' and 'm' at cursor; on success the cursor moves past it.
  static bool ParseSequence(const char*& cursor, int& attribute, int& foreground, int& background);

 private:
  std::FILE* stream_;
};

}  // namespace Logging

#endif
