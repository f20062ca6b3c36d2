/*
 * Turns a failed check into a report sent to up to three places: a stack copy for a debugger, a
 * log stream and a registered event logger. AssertionFailed formats the text and passes it to
 * ProcessAssert, which reports it, then walks the stack and reports that too, and finally may
 * break or abort. The first call reads the environment once into the shared mode and log target,
 * and later calls only read them. The logger can be set at any time and is skipped while it is
 * null.
 */
#include "core/common/assert.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/outside_text.h"
#include "core/common/stack_dump.h"
#include "platform/debugger.h"

namespace {

// The positive values are single bits that can be combined. AssertIgnore has all bits set, so
// OR-ing anything into it leaves it unchanged.
enum : std::int64_t {
  AssertBreak = 0x01,
  AssertDebug = 0x02,
  AssertLog = 0x04,
  AssertEvent = 0x08,
  AssertMsgBox = 0x10,
  AssertAbort = 0x20,
  AssertStack = 0x40,
  AssertIgnore = -1,
};

enum : int { LogToStdout = -1, LogToStderr = -2, LogToFile = -3 };

// Fixed by the first assertion, under the one-time construction of its `ModeInitializer`.
std::int64_t AssertMode = AssertDebug | AssertLog | AssertEvent | AssertStack;
int AssertLogFile = LogToStderr;
std::FILE* AssertLogStream = nullptr;

// Atomic because a logger may be registered while another thread is reporting; the release store
// pairs with the acquire loads.
std::atomic<AssertLoggerFunction> AssertLogger{nullptr};

const char AssertString[] = "Assertion failed: %s, file %s, line %d";

constexpr unsigned AssertLevel = Common::EventLevelCriticalError;
constexpr unsigned AssertNumber1 = 0;
constexpr unsigned AssertNumber2 = 27;
constexpr unsigned AssertStackFrames = 32;

struct ModeWord {
  const char* word;
  std::int64_t bit;
};
const ModeWord ModeWords[] = {{"break", AssertBreak}, {"debug", AssertDebug},   {"log", AssertLog},
                              {"event", AssertEvent}, {"msgbox", AssertMsgBox}, {"abort", AssertAbort},
                              {"stack", AssertStack}};

// Its only instance is a local static of ProcessAssert, so the constructor runs at the first
// assertion and concurrent first callers wait for it.
class ModeInitializer {
 public:
  ModeInitializer() { ReadEnvironment(); }
  ~ModeInitializer() {
    // Assertions made while the program's statics go away still reach standard error.
    if (AssertLogStream) {
      // The target is switched before the stream is closed, so that WriteLine does not pick a
      // closed stream.
      AssertLogFile = LogToStderr;
      std::fclose(AssertLogStream);
      AssertLogStream = nullptr;
    }
  }
  ModeInitializer(const ModeInitializer&) = delete;
  ModeInitializer& operator=(const ModeInitializer&) = delete;

 private:
  static void ReadEnvironment() {
    const char* value = std::getenv("ORVELIN_SAFE_ASSERT");
    if (!value || !*value) return;
    if (std::strstr(value, "0x") || std::strstr(value, "0X")) {
      const char* digits = value + 2;
      char* end = nullptr;
      const unsigned long long number = std::strtoull(digits, &end, 16);
      // The number counts only if it is not zero and nothing follows it. It replaces the default
      // mode: "0x24" is 0x20 | 0x04, so the text is logged and the process aborts, without a stack
      // dump. "0x0" falls through to the word list, where it is unknown and switches assertions
      // off.
      if (number != 0 && end != digits && *end == '\0') {
        AssertMode = static_cast<std::int64_t>(number);
        if (AssertMode & AssertLog) ApplyLogFileRule();
        return;
      }
    }
    // strtok_r writes into its input, so it works on a copy and the environment stays intact. Text
    // beyond 127 characters is ignored.
    char words[128];
    std::strncpy(words, value, sizeof words - 1);
    words[sizeof words - 1] = '\0';
    // The words replace the default instead of adding to it: "log abort" gives 0x24, with no stack
    // dump. They are matched exactly, in lower case.
    AssertMode = 0;
    char* state = nullptr;
    for (char* word = strtok_r(words, " \t", &state); word; word = strtok_r(nullptr, " \t", &state)) {
      std::int64_t bit = AssertIgnore;
      for (const ModeWord& w : ModeWords) {
        if (std::strcmp(word, w.word) == 0) bit = w.bit;
      }
      // An unknown word switches assertions off; later words cannot switch them on again.
      AssertMode |= bit;
      if (bit == AssertLog) ApplyLogFileRule();
    }
  }

  static void ApplyLogFileRule() {
    const char* target = std::getenv("ORVELIN_SAFE_ASSERT_LOGFILE");
    if (!target) return;
    if (std::strcmp(target, "stdout") == 0) {
      AssertLogFile = LogToStdout;
    } else if (std::strcmp(target, "stderr") == 0) {
      AssertLogFile = LogToStderr;
    } else {
      // The process may run as root while the variable comes from a user: never follow a link
      // planted at the path, and keep a new file private.
      const int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      // If the file cannot be opened, the log target stays as it was, by default standard error.
      if (fd < 0) return;
      std::FILE* stream = fdopen(fd, "a");
      if (!stream) {
        close(fd);
        return;
      }
      // "log" may occur twice in the list, and the second pass must not leak the stream of the
      // first.
      if (AssertLogStream) std::fclose(AssertLogStream);
      AssertLogStream = stream;
      AssertLogFile = LogToFile;
    }
  }
};

void WriteLine(const char* text) {
  std::FILE* out = AssertLogFile == LogToStdout ? stdout
                   : AssertLogFile == LogToFile && AssertLogStream ? AssertLogStream
                                                                   : stderr;
  // A stack line names the executable, whose file name is up to whoever copied it, and a report may
  // quote what the program read: each is written as one escaped line.
  const std::string line = Common::EscapeOutsideText(text);
  // The lock keeps a text and its newline together when several threads report. The flush matters
  // because std::abort need not write out buffered output.
  flockfile(out);
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
  funlockfile(out);
}

// Keeps a copy of the text on the stack, where a debugger stopped in this frame can read it.
__attribute__((noinline)) void CopyForDebugger(const char* text) {
  char buffer[4096];
  std::strncpy(buffer, text, sizeof buffer - 1);
  buffer[sizeof buffer - 1] = '\0';
  // Tells the compiler that the buffer is read here; otherwise it could drop the copy, as nothing
  // else uses it.
  __asm__ volatile("" : : "r"(buffer) : "memory");
}

// Collects the stack lines sent to the event logger as one text.
struct StackCallbackParam {
  char* text = inlineText;
  std::size_t capacity = sizeof inlineText;
  std::size_t length = 0;
  char inlineText[1024] = {};

  StackCallbackParam() = default;
  // `text` may point into the object itself, so a plain copy would refer to the storage of the
  // other object.
  StackCallbackParam(const StackCallbackParam&) = delete;
  StackCallbackParam& operator=(const StackCallbackParam&) = delete;
  ~StackCallbackParam() {
    if (text != inlineText) std::free(text);
  }

  void AppendLine(const char* line) {
    const std::size_t lineLength = std::strlen(line);
    const std::size_t separator = length ? 1 : 0;
    // Counts the text so far, a newline unless this is the first line, the new line and the
    // terminator. With 1000 characters held and a line of 50 this is 1052, which exceeds 1024 and
    // grows to 2048.
    const std::size_t needed = length + separator + lineLength + 1;
    if (needed > capacity) {
      const std::size_t grown = (needed + 1023) / 1024 * 1024;
      char* bigger = static_cast<char*>(text == inlineText ? std::malloc(grown) : std::realloc(text, grown));
      // Out of memory drops this line only; the text gathered so far remains valid, as a failed
      // realloc keeps the old block.
      if (!bigger) return;
      if (text == inlineText) std::memcpy(bigger, inlineText, length + 1);
      text = bigger;
      capacity = grown;
    }
    if (separator) text[length++] = '\n';
    std::memcpy(text + length, line, lineLength + 1);
    length += lineLength;
  }
};

// Debugger and log get each line at once, so they have the lines already walked even if the walk
// does not finish. The event logger gets them later, as one text.
bool DumpStackCallback(unsigned frame, const char* line, void* user) {
  // Frames 0 and 1 are the walker and the assertion handler.
  if (frame < 2) return true;
  if (AssertMode & AssertDebug) CopyForDebugger(line);
  if (AssertMode & AssertLog) WriteLine(line);
  if ((AssertMode & AssertEvent) && AssertLogger.load(std::memory_order_acquire))
    static_cast<StackCallbackParam*>(user)->AppendLine(line);
  return true;
}

}  // namespace

void AssertionSetLogger(AssertLoggerFunction logger) { AssertLogger.store(logger, std::memory_order_release); }

// Must stay a frame of its own: DumpStackCallback skips two frames by number, and inlining this
// function would make it drop the caller's. The return value 0 means that assertions are off, and
// nothing is reported then.
__attribute__((noinline)) int ProcessAssert(const char* expression, const char*, unsigned, const char* text) {
  static ModeInitializer initializer;
  if (AssertMode == AssertIgnore) return 0;

  if (text) {
    if (AssertMode & AssertDebug) CopyForDebugger(text);
    if (AssertMode & AssertLog) WriteLine(text);
    if (AssertMode & AssertEvent) {
      if (AssertLoggerFunction logger = AssertLogger.load(std::memory_order_acquire))
        logger(static_cast<Common::EventLevel>(AssertLevel), AssertNumber1, AssertNumber2, text);
    }
  }

  // Walking the stack is pointless when no destination would receive the lines.
  if ((AssertMode & AssertStack) && (AssertMode & (AssertDebug | AssertLog | AssertEvent))) {
    StackCallbackParam collected;
    const Common::DumpStackParam param = {0xFFFFFFFFu, AssertStackFrames, DumpStackCallback, &collected};
    Common::DumpStack(param);
    if ((AssertMode & AssertEvent) && collected.length) {
      if (AssertLoggerFunction logger = AssertLogger.load(std::memory_order_acquire))
        logger(static_cast<Common::EventLevel>(AssertLevel), AssertNumber1, AssertNumber2, collected.text);
    }
  }

  // "msgbox" shows no box here: it acts like "break", but only when an expression was given.
  // Either way the trap is reached only with a debugger attached.
  const bool breakHere = (AssertMode & AssertMsgBox) && expression ? true : (AssertMode & AssertBreak) != 0;
  if (breakHere && Platform::IsDebuggerAttached()) Platform::BreakpointTrap();

  // Comes last, so that the reports are out before the process ends.
  if (AssertMode & AssertAbort) std::abort();
  return 1;
}

// A text longer than 539 characters is cut. If formatting fails, a null text is passed on, and the
// stack dump and the break or abort steps still happen.
__attribute__((noinline)) int AssertionFailed(const char* expression, const char* file, int line) {
  char text[540];
  const int length = std::snprintf(text, sizeof text, AssertString, expression, file, line);
  return ProcessAssert(expression, file, static_cast<unsigned>(line), length < 0 ? nullptr : text);
}
