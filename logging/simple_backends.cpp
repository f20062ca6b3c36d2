/*
 * Delivers log events to a console stream or to a caller's tracer. The console backend renders the
 * body first, picks the stream by level, and then writes colour, fields and body in that order,
 * going through a Colorizer only when there is a colour or an escape sequence to handle. The
 * custom backend hands over the event's raw data where it has some and renders text only as a last
 * resort.
 */
#include "logging/simple_backends.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/common/assert.h"
#include "logging/os_services.h"

namespace Logging {

namespace {

// Levels below 2 are dark grey, 2 is green, 3 yellow and anything higher red.
const char* LevelColour(int level) {
  if (level < 2) return "\033[1;30m";
  if (level == 2) return "\033[1;32m";
  if (level == 3) return "\033[1;33m";
  return "\033[1;31m";
}

void WriteFields(std::FILE* stream, LogEvent& event, int flags) {
  if (flags & OF_TIMESTAMP) std::fputs(event.GetTimestamp(flags), stream);
  if (flags & OF_PNAME) std::fputs(LogEvent::GetPName(), stream);
  if (flags & OF_PID) std::fputs(event.GetPid(), stream);
  if (flags & OF_TID) std::fputs(event.GetTid(), stream);
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Writes a body that holds ESC: each ESC '[' with its run of digits and ';' and one more byte is a
// sequence, passed to the colorizer when it ends in 'm' and dropped otherwise. A sequence left open
// where the text was cut ends before the line end, so the line end is still written.
void WriteWithSequences(std::FILE* stream, Colorizer& colorizer, const char* body, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    // An ESC that starts no sequence, or is the last byte, is written like ordinary text. The
    // bounds test comes before the look at the next byte, so nothing past the body is read.
    if (body[i] != '\x1b' || i + 1 >= length || body[i + 1] != '[') {
      std::fputc(static_cast<unsigned char>(body[i]), stream);
      ++i;
      continue;
    }
    // For ESC "[31mHi" `end` stops at index 4, the 'm'; five bytes go to the colorizer and writing
    // resumes at 'H'. ESC "[2K" ends in 'K' and disappears.
    std::size_t end = i + 2;
    while (end < length && ((body[end] >= '0' && body[end] <= '9') || body[end] == ';')) ++end;
    if (end >= length) {
      colorizer.Escape(std::string(body + i, length - i).c_str());
      return;
    }
    if (IsLineEnd(body[end])) {
      // The line end is not consumed here: the next round writes it as ordinary text.
      i = end;
      continue;
    }
    if (body[end] == 'm') colorizer.Escape(std::string(body + i, end + 1 - i).c_str());
    i = end + 1;
  }
}

}  // namespace

unsigned int NullBackend::ApplyConfig(const char*) {
  Config.flags = 0;
  return LOGGING_RC_NOERROR;
}

void ConsoleBackend::HandleEvent(LogEvent& event) {
  const int flags = GetFlags();
  const int level = event.GetLevel();
  const char* colour = (Config.flags & OF_HIGHLIGHT) ? LevelColour(level) : nullptr;
  std::size_t length = 0;
  const char* body = event.GetOutputBuffer(flags, GetPrefix(), length);
  // A zero length keeps the null body away from memchr and fwrite below; the fields are still
  // written.
  if (!body) length = 0;
  const bool toStandardError = !(Config.flags & OF_NOSTDERR) && level >= 3;
  std::FILE* stream = toStandardError ? stderr : stdout;
  const bool hasEscape = length && std::memchr(body, '\x1b', length);

  // Plain events need no Colorizer, and the body goes out in one call.
  if (!colour && !hasEscape) {
    WriteFields(stream, event, flags);
    if (length) std::fwrite(body, 1, length, stream);
    std::fflush(stream);
    return;
  }

  Colorizer colorizer(toStandardError);
  // The colour is set before the fields, so they are coloured together with the body; the matching
  // call with nullptr follows the body.
  if (colour) colorizer.Escape(colour);
  WriteFields(stream, event, flags);
  if (hasEscape) {
    WriteWithSequences(stream, colorizer, body, length);
  } else if (length) {
    std::fwrite(body, 1, length, stream);
  }
  if (colour) colorizer.Escape(nullptr);
  std::fflush(stream);
}

unsigned int CustomBackend::ApplyConfig(const char*) {
  return Config.GetTracer() ? LOGGING_RC_NOERROR : LOGGING_RC_INVALID_PARAM;
}

// The first kind of data present decides the call: error, then fields, then text. An event with
// both fields and text goes to TraceWithFields, which receives both; an error is passed without
// module and code.
void CustomBackend::HandleEvent(LogEvent& event) {
  _log_tracer_t* tracer = Config.GetTracer();
  if (!tracer) {
    AssertionFailed("Config.TracerIf", __FILE__, __LINE__);
    return;
  }
  const char* name = event.GetChannelID();
  const LogEvent::CommonData& common = event.GetCommonData();
  const LogEvent::SourceData& source = event.GetSourceData();
  if (source.error) {
    tracer->TraceError(tracer, name, common.level, source.error);
  } else if (source.fields) {
    tracer->TraceWithFields(tracer, name, common.level, common.module, common.code, source.text, source.fields,
                            source.count);
  } else if (source.text) {
    tracer->Trace(tracer, name, common.level, common.module, common.code, source.text);
  } else {
    std::size_t length = 0;
    const char* body = event.GetOutputBuffer(GetFlags() | OF_NOLF, GetPrefix(), length);
    // Each byte becomes one code unit: the tracer gets the bytes as they are, not decoded.
    const std::u16string wide = Common::ToString(body);
    // The converted string is destroyed when this block ends, so a tracer that needs the text
    // later must copy it during the call.
    tracer->Trace(tracer, name, common.level, common.module, common.code, wide.c_str());
  }
}

}  // namespace Logging
