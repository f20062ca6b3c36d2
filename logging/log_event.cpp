/*
 * Turns one log event into the bytes its back ends write. The message text is rendered from the
 * event's single source (error record, wide text, scope record, format or raw attachment), then
 * wrapped with signature, prefix, attachment and line end, and finally headed by timestamp,
 * process and thread fields. Text and wrapped body are kept in the event and reused while the
 * flags and prefix that shaped them stay the same. The inline buffer serves first as scratch for
 * formatting and then for the body, so text must be copied out of it before the body is built.
 */
#include "logging/log_event.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/common/text_conversion.h"
#include "logging/hot_path.h"
#include "logging/value_names.h"

namespace Logging {

// Filled by Initialize and constant afterwards; read it through GetPName, which makes sure of
// that.
char LogEvent::Process[256];
char LogEvent::TZD[16];
// Optional hook. The text it hands back is released with std::free, so it must come from malloc.
LogEvent::ErrorsFormatterHook LogEvent::ErrorsFormatter = nullptr;
LogEvent::FieldsFormatterHook LogEvent::FieldsFormatter = nullptr;
const LogEvent::Eol LogEvent::PosixEol = {1, "\n"};
// The same object as PosixEol here, so OF_NATIVE_EOL yields the same bytes.
const LogEvent::Eol& LogEvent::NativeEol = LogEvent::PosixEol;

namespace {

// The flags that shape the message text. A flag that changes what FormatMessageText renders must
// be listed here, or a cached text of the other form is served.
constexpr int TextBits = KeepEscapesFlag | OF_DUMPERROR | OF_DUMPLINE | OF_DUMPFUNCTION;
// One level letter, eight hex digits, a colon and a blank: 1 + 8 + 1 + 1.
constexpr std::size_t SignatureLength = 11;  // "%c%08X: "

std::once_flag InitializeOnce;

// The offset of local time from UTC, from the difference of the two broken-down times, as
// "+05:30 ". The sign is that of the whole offset, so half an hour west of UTC reads "-00:30".
void ComputeZoneDesignator(char* out, std::size_t size) {
  tzset();
  const std::time_t now = std::time(nullptr);
  struct tm local = {}, utc = {};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  // Both times are read back as local time, so they need the same daylight flag. At UTC+2 in
  // summer, local 12:00 and UTC 10:00 then differ by 2 hours; with the flag left at 0 the result
  // would be 1 hour.
  utc.tm_isdst = local.tm_isdst;
  const long offset = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
  const long magnitude = offset < 0 ? -offset : offset;
  // An offset of -1800 seconds gives magnitude 1800, hence 0 hours, 30 minutes and "-00:30 ". The
  // trailing blank separates the zone from the next field of the line.
  std::snprintf(out, size, "%c%02ld:%02ld ", offset < 0 ? '-' : '+', magnitude / 3600 % 100, magnitude % 3600 / 60);
}

char LevelLetter(int level) {
  static const char Letters[] = "DIWEC";
  // Levels outside 1 to 5 give a blank, which keeps the signature at its fixed width.
  return level >= 1 && level <= 5 ? Letters[level - 1] : ' ';
}

}  // namespace

// Runs its work once per process, whichever thread comes first; later calls only check the flag,
// so callers invoke it right before they need Process or TZD.
void LogEvent::Initialize() {
  std::call_once(InitializeOnce, [] {
    const std::string name = TrimExtension(GetExeName());
    std::snprintf(Process, sizeof Process, "%s", name.c_str());
    ComputeZoneDesignator(TZD, sizeof TZD);
  });
}

// The event keeps the pointers, not copies: channel, text and fields must outlive it.
LogEvent::LogEvent(const char* channel, unsigned short module, unsigned short code, int level, const char16_t* text,
                   const _log_event_field* fields, int count)
    : common_{channel, level, module, code, {}, nullptr, false}, source_{text, fields, count, nullptr} {}

LOGGING_HOT LogEvent::LogEvent(const char* channel, int level, const _log_line_tag* tag, const char* format, va_list args)
    : common_{channel, level, 0, 0, {}, nullptr, false}, source_{nullptr, nullptr, 0, nullptr}, tag_(tag), format_(format) {
  // The copied list still refers to the caller's arguments, so the event must be rendered and
  // destroyed before the variadic call that supplied them returns.
  va_copy(args_, args);
  hasArgs_ = true;
}

LogEvent::LogEvent(const char* channel, int level, const _log_error_t* error)
    : common_{channel, level, 0, 0, {}, nullptr, false}, source_{nullptr, nullptr, 0, error} {
  // A null output pointer asks for no text; module and code are passed so that they can be set
  // before anything is rendered.
  if (ErrorsFormatter) ErrorsFormatter(channel, level, error, nullptr, 1, &common_.module, &common_.code);
}

namespace {

// The memory of the last text a thread's event formatted, handed to its next one, so that the lines
// of a thread do not each allocate their text. Plain data; the kept text is freed when the thread
// ends, and from then on events allocate as they would.
struct SpareText {
  std::string* text;
  // Set when the thread's cleanup has run. Memory kept after that would have no one left to free
  // it.
  bool ending;
};
thread_local SpareText Spare = {nullptr, false};

struct SpareTextEnder {
  ~SpareTextEnder() {
    delete Spare.text;
    Spare.text = nullptr;
    Spare.ending = true;
  }
};

// Lends the thread's kept memory to `text` when it has more.
void BorrowSpare(std::string& text) {
  // The kept string is always empty, so the swap moves capacity only; the caller assigns its text
  // afterwards.
  if (Spare.text && Spare.text->capacity() > text.capacity()) text.swap(*Spare.text);
}

// Keeps the memory of `text`, up to a line's worth, for the thread's next event.
void ReturnSpare(std::string& text) {
  constexpr std::size_t Kept = 1024;
  // A capacity of 15 or less is the string's own internal buffer in libstdc++, with no allocation
  // worth keeping; the upper bound stops one huge line from tying up memory for the thread's life.
  if (text.capacity() <= 15 || text.capacity() > Kept || Spare.ending) return;
  if (!Spare.text) {
    // Constructed when control first passes here, which registers the cleanup for this thread only
    // once it has something to free.
    thread_local SpareTextEnder ender;
    (void)ender;
    Spare.text = new std::string;
  }
  // The larger buffer wins: with 200 bytes kept and 300 coming back they are swapped, and the 200
  // are freed with the event.
  if (Spare.text->capacity() >= text.capacity()) return;
  text.clear();
  Spare.text->swap(text);
}

}  // namespace

LOGGING_HOT LogEvent::~LogEvent() {
  // Pairs with the va_copy of the format constructor; the other constructors leave hasArgs_ false.
  if (hasArgs_) va_end(args_);
  if (heap_) std::free(heap_);
  ReturnSpare(text_);
}

// The id is the part of the channel before its first '#', worked out once: "app#x" gives "app".
// The pointer belongs to the event or to the caller's channel string.
LOGGING_HOT const char* LogEvent::GetChannelID() {
  if (!common_.channel) return nullptr;
  if (!common_.channelNameSet) {
    // Without a hive the id is the name: nothing to copy.
    const char* hash = std::strchr(common_.channel, '#');
    if (hash) common_.channelName.assign(common_.channel, hash);
    common_.name = hash ? common_.channelName.c_str() : common_.channel;
    common_.channelNameSet = true;
  }
  return common_.name;
}

// Everything after the first '#', so "a#b#c" gives "b#c"; empty when there is no channel or no
// '#'.
std::string LogEvent::GetHive() const {
  if (!common_.channel) return {};
  const char* hash = std::strchr(common_.channel, '#');
  return hash ? std::string(hash + 1) : std::string();
}

bool LogEvent::ForRegularChannel() const { return !common_.channel || !std::strchr(common_.channel, '#'); }

void LogEvent::SetRawAttachment(const char* data, std::size_t length) {
  attachment_ = data;
  // Null data forces length 0, which the body builder relies on when it adds up sizes and copies.
  attachmentLength_ = data ? length : 0;
}

// The record is written to when the message is rendered, so it must still exist then.
void LogEvent::SetScopeEnter(ScopeRecord* record) { scopeEnter_ = record; }

void LogEvent::SetScopeLeave(ScopeRecord* record, bool byException) {
  scopeLeave_ = record;
  leftByException_ = byException;
}

// The first call fixes the event's time and later calls return the same one, so the timestamp and
// a scope's duration agree.
const Common::DateTime__V2::DateTime& LogEvent::GetTime() {
  if (!time_) {
    using Common::DateTime__V2::DateTime;
    // The instant the timestamp was taken at, when it was.
    if (takenSeconds_ != DateTime::InvalidSeconds)
      time_.emplace(Common::DateTimeKind::Local, takenSeconds_, takenMilliseconds_ * 1000000);
    else
      time_.emplace(DateTime::Now());
  }
  return *time_;
}

namespace {

// Writes `value` as `digits` decimal digits at `out`; the end.
char* PutDigits(char* out, int value, int digits) {
  // Fills from the right and pads with zeros: 7 in three digits gives "007". Higher digits are
  // dropped, and the value must not be negative.
  for (int i = digits - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
  return out + digits;
}

// The date and time of one second as a timestamp begins ("2024-05-01 10:20:30:"), kept per thread:
// the lines of one second share it, and only their milliseconds are written anew. Plain data.
struct SecondText {
  long long second;
  char text[32];
};
thread_local SecondText LastSecond = {Common::DateTime__V2::DateTime::InvalidSeconds, {}};

// The timestamp of `time` when its year has four digits ("%04i-%02i-%02i %02i:%02i:%02i:%03i ");
// false otherwise.
bool WriteTimestamp(char* out, const Common::DateTime__V2::DateTime& time) {
  const int year = time.GetYear();
  // Checked before anything is written, so a refusal leaves the buffer as it was.
  if (year < 0 || year > 9999) return false;
  out = PutDigits(out, year, 4), *out++ = '-', out = PutDigits(out, time.GetMonth(), 2), *out++ = '-';
  out = PutDigits(out, time.GetDay(), 2), *out++ = ' ', out = PutDigits(out, time.GetHour(), 2), *out++ = ':';
  out = PutDigits(out, time.GetMinute(), 2), *out++ = ':', out = PutDigits(out, time.GetSecond(), 2), *out++ = ':';
  // The fixed layout puts the milliseconds at 20 to 22, the blank at 23 and the terminator at 24;
  // GetTimestamp depends on these positions.
  out = PutDigits(out, time.GetMillisecond(), 3), *out++ = ' ', *out = '\0';
  return true;
}

}  // namespace

LOGGING_HOT const char* LogEvent::GetTimestamp(int flags) {
  if (!timestamp_[0]) {
    using Common::DateTime__V2::DateTime;
    timeval now;
    // Every line of a file back end has one: the text of its second is made once, and the local
    // date and time of the instant are worked out only then.
    if (!time_ && ::gettimeofday(&now, nullptr) == 0) {
      // Must be set before GetTime is called below, which builds the time from these values;
      // otherwise it would read the clock again and could land in another second.
      takenSeconds_ = now.tv_sec;
      takenMilliseconds_ = static_cast<int>(now.tv_usec / 1000);
      SecondText& cached = LastSecond;
      if (cached.second != takenSeconds_) {
        if (WriteTimestamp(cached.text, GetTime())) {
          cached.text[20] = '\0';  // up to the milliseconds
          cached.second = takenSeconds_;
        } else {
          // Marks the cache as empty, so the comparison below fails and the general path formats
          // the time.
          cached.second = DateTime::InvalidSeconds;
        }
      }
      if (cached.second == takenSeconds_) {
        std::memcpy(timestamp_, cached.text, 20);
        char* out = PutDigits(timestamp_ + 20, takenMilliseconds_, 3);
        *out++ = ' ', *out = '\0';
      }
    }
    // Reached when the event's time was already fixed, the clock could not be read, or the year
    // does not fit four digits.
    if (!timestamp_[0]) {
      const auto& time = GetTime();
      if (!WriteTimestamp(timestamp_, time)) {
        const int written = std::snprintf(timestamp_, sizeof timestamp_, "%04i-%02i-%02i %02i:%02i:%02i:%03i ",
                                          time.GetYear(), time.GetMonth(), time.GetDay(), time.GetHour(),
                                          time.GetMinute(), time.GetSecond(), time.GetMillisecond());
        if (written < 0) timestamp_[0] = '\0';
      }
    }
  }
  if (!(flags & OF_TZD)) return timestamp_;
  if (!timestampTzd_[0] && timestamp_[0]) {
    Initialize();
    // Measured once, and only after Initialize has filled TZD; the order matters because the
    // static keeps its first value.
    static const std::size_t ZoneLength = std::strlen(TZD);
    std::memcpy(timestampTzd_, timestamp_, sizeof timestampTzd_);
    timestampTzd_[10] = 'T';
    // The usual timestamp ends in its one blank at 23; another (a year beyond four digits) is looked for.
    std::size_t used = timestampTzd_[23] == ' ' && !timestampTzd_[24] ? 23 : 0;
    if (!used) {
      if (char* blank = std::strrchr(timestampTzd_, ' ')) *blank = '\0';
      used = std::strlen(timestampTzd_);
    }
    // One byte stays reserved for the terminator; a zone that does not fit is cut short.
    const std::size_t room = sizeof timestampTzd_ - used - 1;
    const std::size_t zone = std::min(ZoneLength, room);
    // Overwrites the trailing blank, so "2024-05-01 10:20:30:123 " becomes
    // "2024-05-01T10:20:30:123+05:30 ".
    std::memcpy(timestampTzd_ + used, TZD, zone);
    timestampTzd_[used + zone] = '\0';
  }
  return timestampTzd_;
}

// Names the thread that asks first; the event keeps that text even if another thread asks later.
LOGGING_HOT const char* LogEvent::GetTid() {
  if (!tid_[0]) {
    // Rendered once per thread.
    thread_local char rendered[sizeof tid_] = {};
    if (!rendered[0]) std::snprintf(rendered, sizeof rendered, "%llu ", static_cast<unsigned long long>(pthread_self()));
    std::memcpy(tid_, rendered, sizeof tid_);
  }
  return tid_;
}

const char* LogEvent::GetPid() {
  if (!pid_[0]) std::snprintf(pid_, sizeof pid_, "(%lu) ", static_cast<unsigned long>(getpid()));
  return pid_;
}

const char* LogEvent::GetPName() {
  Initialize();
  return Process;
}

// Appends at `offset` in the inline buffer and returns the new end, at most TextLimit - 1 when it
// writes. Callers chain pieces by passing each end on as the next offset; what does not fit is
// cut.
LOGGING_HOT std::size_t LogEvent::FormatInto(std::size_t offset, const char* format, va_list args) {
  if (offset + 1 >= TextLimit) return offset;
  // A format without conversions, or one "%s" of a text, is copied as vsnprintf would write it: the
  // usual shape of a line built before the call, whose cost was mostly vsnprintf's own set-up.
  const char* plain = nullptr;
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    va_list copy;
    // Reads from a copy, as `args` must stay at its first argument for vsnprintf and for later
    // renderings.
    va_copy(copy, args);
    plain = va_arg(copy, const char*);  // null: vsnprintf's "(null)"
    va_end(copy);
  } else if (!std::strchr(format, '%')) {
    plain = format;
  }
  if (plain) {
    // Cannot wrap below zero, because the check at the top leaves at least one free byte besides
    // the terminator.
    const std::size_t length = std::min(std::strlen(plain), TextLimit - 1 - offset);
    std::memcpy(inline_ + offset, plain, length);
    inline_[offset + length] = '\0';
    return offset + length;
  }
  va_list copy;
  // An event may be formatted again when another back end asks with different flags, so the stored
  // list must not be used up.
  va_copy(copy, args);
  const int written = std::vsnprintf(inline_ + offset, TextLimit - offset, format, copy);
  va_end(copy);
  if (written < 0) {
    inline_[offset] = '\0';
    return offset;
  }
  // vsnprintf returns the length it wanted. With a limit of 100, offset 90 and 30 wanted bytes,
  // the sum 120 is capped to 99, the real end.
  return std::min(offset + static_cast<std::size_t>(written), TextLimit - 1);
}

std::size_t LogEvent::PrintInto(std::size_t offset, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::size_t end = FormatInto(offset, format, args);
  va_end(args);
  return end;
}

LOGGING_HOT std::size_t LogEvent::AppendLineTag(int flags, std::size_t offset) {
  if (!(flags & (OF_DUMPLINE | OF_DUMPFUNCTION)) || !tag_) return offset;
  int length = 0;
  // The name points into the signature and is not terminated there, so it is printed with its
  // length through "%.*s".
  const char* function = QualifiedFunction(tag_->function, length);
  const char* file = tag_->file ? tag_->file : "";
  if (flags & OF_DUMPLINE) {
    if (flags & OF_DUMPFUNCTION) return PrintInto(offset, " file: %s line: %i %.*s()", file, tag_->line, length, function);
    return PrintInto(offset, " file: %s line: %i", file, tag_->line);
  }
  return PrintInto(offset, " %.*s()", length, function);
}

// Besides the text, this stores the start time in the scope record, which LeaveMessage needs.
// Rendering again stores the same time, since the event's time is fixed.
std::size_t LogEvent::EnterMessage(int flags) {
  const auto& time = GetTime();
  scopeEnter_->startSeconds = time.GetLinearSeconds();
  scopeEnter_->startMilliseconds = time.GetMillisecond();
  int length = 0;
  const char* function = QualifiedFunction(tag_ ? tag_->function : nullptr, length);
  std::size_t end =
      PrintInto(0, ">> %.*s ID=%llu ", length, function, static_cast<unsigned long long>(scopeEnter_->id));
  if (format_) end = FormatInto(end, format_, args_);
  // The function name already stands in the head, so only file and line may be added.
  return AppendLineTag(flags & ~OF_DUMPFUNCTION, end);
}

std::size_t LogEvent::LeaveMessage() {
  int length = 0;
  const char* function = QualifiedFunction(tag_ ? tag_->function : nullptr, length);
  std::size_t end = PrintInto(0, "<< %.*s ID=%llu %s", length, function,
                              static_cast<unsigned long long>(scopeLeave_->id), leftByException_ ? "exception!!! " : "");
  // Without a recorded start the duration is left out.
  if (scopeLeave_->startSeconds != Common::DateTime__V2::DateTime::InvalidSeconds) {
    const auto& time = GetTime();
    // The millisecond part may be negative: from 10 s 900 ms to 12 s 100 ms it is 2 + (-0.8) = 1.2
    // seconds.
    const double seconds = static_cast<double>(time.GetLinearSeconds() - scopeLeave_->startSeconds) +
                           (time.GetMillisecond() - scopeLeave_->startMilliseconds) / 1000.0;
    end = PrintInto(end, "took %.3f seconds.", seconds);
  }
  return end;
}

// Renders the first source that is present, in the order tested. `changed` tells the caller that
// an earlier body can no longer be reused, also because formatting may have overwritten it in the
// inline buffer.
LOGGING_HOT const std::string& LogEvent::FormatMessageText(int flags, bool& changed) {
  changed = false;
  if (!text_.empty() && (flags & TextBits) == (textFlags_ & TextBits)) return text_;

  if (source_.error) {
    // Of the text flags only OF_DUMPERROR affects the hook's call, so other differences keep the
    // text and skip the hook.
    if (text_.empty() || ((flags ^ textFlags_) & OF_DUMPERROR)) {
      if (ErrorsFormatter) {
        char* out = nullptr;
        ErrorsFormatter(common_.channel, common_.level, source_.error, &out, (flags & OF_DUMPERROR) ? 0 : 1,
                        &common_.module, &common_.code);
        if (out) {
          text_ = out;
          std::free(out);
        }
      }
    }
    changed = true;
  } else if (source_.text && source_.fields) {
    if (FieldsFormatter) {
      char* out = nullptr;
      FieldsFormatter(source_.text, source_.fields, source_.count, &out);
      if (out) {
        text_ = out;
        std::free(out);
      }
    } else {
      (void)Common::ConvertToUtf8(text_, source_.text);  // bad units are replaced; the text stays readable
    }
    changed = true;
  } else if (source_.text) {
    (void)Common::ConvertToUtf8(text_, source_.text);  // as above
    changed = true;
  } else if (scopeEnter_) {
    // The call inside the argument list fills inline_ before assign copies from it.
    text_.assign(inline_, EnterMessage(flags));
    changed = true;
  } else if (scopeLeave_) {
    text_.assign(inline_, LeaveMessage());
    changed = true;
  } else if (format_) {
    const std::size_t end = AppendLineTag(flags, FormatInto(0, format_, args_));
    if (text_.capacity() < end) BorrowSpare(text_);
    text_.assign(inline_, end);
    changed = true;
  } else if (attachment_) {
    // The text of an attachment stays empty, so the early return above never applies; a body
    // already built for the same flags may still be reused.
    if (((flags ^ textFlags_) & TextBits) || !output_) changed = true;
    text_.clear();
  }

  // The cheap byte search spares most texts the longer search.
  if (!(flags & KeepEscapesFlag) && std::memchr(text_.data(), '\x1b', text_.size()) &&
      text_.find("\x1b[") != std::string::npos && RemoveEscapeChars(text_)) {
    changed = true;
  }
  textFlags_ = flags;
  return text_;
}

// Builds the body in the order signature, prefix, text, attachment, line end. The result belongs
// to the event and holds until the next rendering; null with length 0 means memory ran out.
LOGGING_HOT const char* LogEvent::GetOutputBuffer(int flags, const PrefixParams& prefix, std::size_t& length) {
  bool changed = false;
  const std::string& text = FormatMessageText(flags, changed);

  std::string expanded;
  const char* prefixText = "";
  std::size_t prefixLength = 0;
  if (prefix.raw) {
    if (prefix.text) prefixText = prefix.text;
    prefixLength = std::strlen(prefixText);
  } else {
    // Expanded on each call, as {date} may give a new value; the comparison below then sees a
    // different prefix.
    expanded = ProcessTemplate(prefix.text, ProcessTemplateParam{TemplateAll, common_.channel}, nullptr);
    prefixText = expanded.c_str();
    prefixLength = expanded.size();
  }
  const std::size_t signatureLength = (flags & OF_SIGNATURE) ? SignatureLength : 0;

  // The earlier body serves only when it was rendered from the same text, with the same line shape and
  // the same prefix: back ends with other prefixes share an event.
  constexpr int BodyBits = OF_NOLF | OF_SIGNATURE | OF_NATIVE_EOL | TextBits;
  // The lengths are compared first, which keeps memcmp within the earlier prefix.
  if (!changed && output_ && ((flags ^ outputFlags_) & BodyBits) == 0 && prefixLength == outputPrefixLength_ &&
      std::memcmp(output_ + signatureLength, prefixText, prefixLength) == 0) {
    length = outputLength_;
    return output_;
  }

  const Eol* eol = (flags & OF_NOLF) ? nullptr : (flags & OF_NATIVE_EOL) ? &NativeEol : &PosixEol;
  const std::size_t eolLength = eol ? eol->length : 0;
  const std::size_t total = attachmentLength_ + eolLength + signatureLength + prefixLength + text.size();
  char* buffer = inline_;
  if (total + 1 > InlineSize) {
    char* grown = static_cast<char*>(std::realloc(heap_, total + 1));
    if (!grown) {
      // heap_ still owns its old block after a failed realloc and is freed by the destructor;
      // clearing output_ keeps a stale body from being served.
      output_ = nullptr;
      outputLength_ = length = 0;
      return nullptr;
    }
    heap_ = grown;
    buffer = heap_;
  }

  std::size_t at = 0;
  if (signatureLength) {
    // "%c%08X: ", written by hand: every line of a file back end has one.
    static const char Hex[] = "0123456789ABCDEF";
    // Module in the upper 16 bits, code in the lower: level 2, module 0x12 and code 0x34 give
    // "I00120034: ".
    const unsigned signature = (static_cast<unsigned>(common_.module) << 16) | common_.code;
    buffer[0] = LevelLetter(common_.level);
    for (int i = 0; i < 8; ++i) buffer[1 + i] = Hex[(signature >> (28 - 4 * i)) & 0xF];
    buffer[9] = ':';
    buffer[10] = ' ';
    at = SignatureLength;
  }
  auto put = [&](const char* data, std::size_t size) {
    // A missing attachment is a null pointer with size 0, which memcpy must not be given.
    if (size) std::memcpy(buffer + at, data, size);
    at += size;
  };
  put(prefixText, prefixLength);
  put(text.data(), text.size());
  put(attachment_, attachmentLength_);
  if (eol) put(eol->text, eol->length);
  buffer[at] = '\0';

  output_ = buffer;
  outputLength_ = at;
  outputFlags_ = flags;
  outputPrefixLength_ = prefixLength;
  length = at;
  return output_;
}

LOGGING_HOT std::size_t LogEvent::GetOutputBuffer(int flags, const PrefixParams& prefix, std::vector<char>& line) {
  line.clear();
  std::size_t length = 0;
  // The body comes first: rendering a scope message fixes the event's time, and the timestamp
  // below then uses it.
  const char* body = GetOutputBuffer(flags, prefix, length);
  if (!body) return 0;
  const char* fields[4] = {
      (flags & OF_TIMESTAMP) ? GetTimestamp(flags) : "",
      (flags & OF_PNAME) ? GetPName() : "",
      (flags & OF_PID) ? GetPid() : "",
      (flags & OF_TID) ? GetTid() : "",
  };
  std::size_t sizes[4];
  std::size_t total = length;
  for (int i = 0; i < 4; ++i) total += sizes[i] = std::strlen(fields[i]);
  // Holds exactly the line, with no terminator; callers must use the returned size.
  line.resize(total);
  char* out = line.data();
  for (int i = 0; i < 4; ++i) out = static_cast<char*>(std::memcpy(out, fields[i], sizes[i])) + sizes[i];
  std::memcpy(out, body, length);
  return total;
}

// Replaces known placeholders in one pass. One that is not allowed stays as written and sets its
// bit in `unresolved`; other braces are plain text, so "{x}" is copied unchanged.
std::string ProcessTemplate(const char* text, const ProcessTemplateParam& param, unsigned int* unresolved) {
  struct Placeholder {
    const char* name;
    std::size_t length;
    unsigned bit;
  };
  static const Placeholder Placeholders[] = {
      {"{pid}", 5, TemplatePid}, {"{pname}", 7, TemplatePName}, {"{date}", 6, TemplateDate}, {"{target}", 8, TemplateTarget}};

  if (unresolved) *unresolved = 0;
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p;) {
    const Placeholder* found = nullptr;
    if (*p == '{') {
      for (const Placeholder& placeholder : Placeholders) {
        if (std::strncmp(p, placeholder.name, placeholder.length) == 0) {
          found = &placeholder;
          break;
        }
      }
    }
    if (!found) {
      out += *p++;
      continue;
    }
    if (!(param.allowed & found->bit)) {
      if (unresolved) *unresolved |= found->bit;
      out.append(p, found->length);
    } else if (found->bit == TemplatePid) {
      out += std::to_string(static_cast<unsigned>(getpid()));
    } else if (found->bit == TemplatePName) {
      out += LogEvent::GetPName();
    } else if (found->bit == TemplateDate) {
      // The time of the expansion, not that of an event.
      const std::time_t now = std::time(nullptr);
      struct tm local = {};
      localtime_r(&now, &local);
      char date[64];
      const std::size_t written = std::strftime(date, sizeof date, "%Y-%m-%d-%H-%M-%S", &local);
      out.append(date, written);
    } else {
      out += param.target ? param.target : "0";
    }
    // Only the template is scanned, so braces in an inserted value are not expanded.
    p += found->length;
  }
  return out;
}

// Returns the word before the first '(': "int A::Run(int)" gives "A::Run" with length 6. Without a
// parenthesis it is the last word.
const char* QualifiedFunction(const char* signature, int& length) {
  if (!signature) {
    length = 0;
    return "";
  }
  const char* paren = std::strchr(signature, '(');
  if (!paren) paren = signature + std::strlen(signature);
  const char* start = paren;
  while (start > signature && start[-1] != ' ') --start;
  length = static_cast<int>(paren - start);
  return start;
}

bool RemoveEscapeChars(std::string& text) {
  bool removed = false;
  std::size_t position = 0;
  while ((position = text.find("\x1b[", position)) != std::string::npos) {
    const char* start = text.c_str() + position;
    const char* cursor = start;
    int attribute = 0, foreground = 0, background = 0;
    if (Colorizer::ParseSequence(cursor, attribute, foreground, background)) {
      // Joining the two sides may form a new sequence before this point: search again from the start.
      text.erase(position, static_cast<std::size_t>(cursor - start));
      removed = true;
      position = 0;
    } else {
      // An unrecognized sequence stays in the text; stepping over its two bytes keeps the loop
      // moving.
      position += 2;
    }
  }
  return removed;
}

Colorizer::Colorizer(bool toStandardError) : stream_(toStandardError ? stderr : stdout) {
  // When output does not go to a terminal the stream is dropped, and Escape writes nothing.
  if (!isatty(fileno(stream_))) stream_ = nullptr;
}

// Resets the terminal's colors, so they do not outlast this object.
Colorizer::~Colorizer() { Escape(nullptr); }

void Colorizer::Escape(const char* sequence) {
  if (stream_) std::fputs(sequence ? sequence : "\033[0m", stream_);
}

// Moves `cursor` past the sequence on success only; the three results may be altered either way.
// "\x1b[1;31m" gives attribute 1, foreground 31 and background -1.
bool Colorizer::ParseSequence(const char*& cursor, int& attribute, int& foreground, int& background) {
  attribute = 0;
  foreground = -1;
  background = -1;
  const char* p = cursor;
  if (p[0] != '\x1b' || p[1] != '[') return false;
  p += 2;
  for (;;) {
    int value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      // Digits beyond this bound are read but not added, so a long number cannot overflow and is
      // still refused below.
      if (value < 1000) value = value * 10 + (*p - '0');
    }
    // A missing number counts as 0, so "\x1b[m" is accepted as attribute 0.
    if (value < 9) {
      attribute = value;
    } else if (value >= 30 && value <= 37) {
      foreground = value;
    } else if (value >= 40 && value <= 47) {
      background = value;
    } else {
      return false;
    }
    if (*p == ';') {
      ++p;
      continue;
    }
    // Sequences with another final letter, such as cursor movements, are refused and remain in the
    // text.
    if (*p != 'm') return false;
    cursor = p + 1;
    return true;
  }
}

}  // namespace Logging
