// The cost of a log call on a channel that drops it, the installer's real path ("curl", which no
// configuration creates), against spdlog formatting a line into a sink that discards it, in the same
// run, with 1 and with 8 threads. Prints nanoseconds per call (as each thread sees it) and the ratios.
// The goals: a dropped call costs at most half of spdlog's call at both thread counts, and with 8
// threads at most twice what it costs with 1 (a call on a read-mostly path does not slow down when
// threads log at once).
//
// Then the slowest selector: hostile patterns of the longest length a selector may have, against two
// channels of the longest name a selector is matched against, sent with `Log` while another thread
// tunes a channel, then used to remove channels. Goals: no selector call takes more than 150 ms, and
// no tune during the `Log` calls more than 20 ms (their match holds no lock others wait for).
//
// Then selectors that stay slow within their bounds (valid ECMAScript such as "(\\w+)+b" and five
// back-references, and a subroutine call, which is refused) against 50 channels of 256-byte names,
// sent with `Log`, used with `SetProperty` and to remove channels, while three other threads tune a
// channel, remove channels by a quick selector and log to a plain channel. A slow selector may delay
// its own caller; the goal: none of the other threads' calls waits more than 20 ms.
// Printed for information: the worst wait of a change of channels among 100 logging threads, and
// beside two threads that log in turns through a handler of 30 ms.
// The exit status is 2 when a goal is missed.

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/program.h"
#include "logging/ext/include/logging/log.h"
#include "logging/manager.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rounds = 9;
constexpr int Calls = 200000;

// Formats each message with the logger's pattern, as a file or console sink would, and drops the line.
class FormattingNullSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::size_t bytes = 0;

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    bytes += line.size();
  }
  void flush_() override {}
};

// Nanoseconds per call as each of `threads` threads sees it, in one round; the threads start together.
template <class Call>
double NanosecondsPerCall(int threads, Call call) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  std::vector<double> elapsed(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ++ready;
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      const auto start = Clock::now();
      for (int i = 0; i < Calls; ++i) call(i);
      elapsed[t] = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  go.store(true, std::memory_order_release);
  for (auto& worker : workers) worker.join();
  return *std::max_element(elapsed.begin(), elapsed.end()) / Calls;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The patterns repeat one hostile piece up to the longest pattern a selector may have (128 bytes).
std::vector<std::string> HostilePatterns() {
  std::vector<std::string> patterns;
  for (const char* piece : {"(a|a)*", "(a*)*", "a?", "(?:a|aa)*", ".*.", "(?:.*a)", "a{0,9}", "(a|aa)+"}) {
    std::string pattern;
    while (pattern.size() + std::strlen(piece) + 1 <= 128) pattern += piece;
    patterns.push_back(pattern + "b");
  }
  return patterns;
}

// The slowest selector calls and the slowest tune on another thread meanwhile; true when both goals
// are met.
bool SlowestSelector() {
  const std::string name(256, 'a');
  const std::string other = std::string(255, 'a') + "!";
  for (const std::string& channel : {name, other}) (void)Logging::Logger.TuneChannel(channel.c_str(), Logging::NullConfig());
  std::atomic<bool> stop{false};
  std::atomic<double> slowestTune{0};
  std::thread tuner([&] {
    Logging::NullConfig config;
    for (int i = 0; !stop.load(); ++i) {
      config.level = 1 + i % 5;
      const auto start = Clock::now();
      (void)Logging::Logger.TuneChannel("tuned", config);
      slowestTune.store(std::max(slowestTune.load(), MillisecondsSince(start)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const _log_line_tag tag = Logging_BuildLineTag(__FILE__, __func__, __LINE__);
  double slowestLog = 0;
  double slowestRemove = 0;
  for (const std::string& pattern : HostilePatterns()) {
    const auto start = Clock::now();
    Log(tag, 2, ("re:" + pattern).c_str(), "selected");
    slowestLog = std::max(slowestLog, MillisecondsSince(start));
  }
  stop.store(true);
  tuner.join();
  // Removal matches before it takes the write lock, as the other changes do.
  for (const std::string& pattern : HostilePatterns()) {
    const auto start = Clock::now();
    (void)Logging::Logger.RemoveChannel(("re:" + pattern).c_str());
    slowestRemove = std::max(slowestRemove, MillisecondsSince(start));
  }
  const bool selectorsMet = std::max(slowestLog, slowestRemove) <= 150;
  const bool tunesMet = slowestTune.load() <= 20;
  std::printf("slowest selector: Log %.1f ms, RemoveChannel %.1f ms; slowest tune meanwhile %.1f ms\n", slowestLog,
              slowestRemove, slowestTune.load());
  std::printf("goal: a selector call at most 150 ms: %s\n", selectorsMet ? "met" : "missed");
  std::printf("goal: a tune meanwhile at most 20 ms: %s\n", tunesMet ? "met" : "missed");
  return selectorsMet && tunesMet;
}

// Patterns that take long against long names but are valid ECMAScript (and one that is not), padded
// to the longest pattern a selector may have with an alternative that matches nothing here.
std::vector<std::string> SlowPatterns() {
  std::vector<std::string> patterns;
  for (const char* start : {"(\\w+)+b|", "(.*)(.*)(.*)(.*)(.*)\\1\\2\\3\\4\\5b|", "(a(?1)?)+b|"}) {
    std::string pattern = start;
    pattern.resize(128, 'z');
    patterns.push_back(pattern);
  }
  return patterns;
}

// 50 channels of the longest name a selector is matched against.
std::vector<std::string> LongNames() {
  std::vector<std::string> names = {std::string(256, 'a'), std::string(255, 'a') + "!", "", std::string(200, 'a') + std::string(55, 'b') + "!"};
  for (int i = 0; i < 64; ++i) names[2] += "ab";
  for (int i = 0; names.size() < 50; ++i) names.push_back(std::string(250, 'a') + "_" + std::to_string(100000 + i).substr(1));
  return names;
}

// The slowest wait of the other threads' calls while slow selectors run; true when the goal is met.
bool SelectorsDelayOnlyTheirCaller() {
  std::atomic<bool> stop{false};
  std::atomic<double> slowest[3] = {{0}, {0}, {0}};
  const char* const what[3] = {"TuneChannel", "RemoveChannel(\"re:zzz\")", "Log"};
  const _log_line_tag tag = Logging_BuildLineTag(__FILE__, __func__, __LINE__);
  const auto timed = [&](int slot, auto call) {
    return std::thread([&, slot, call] {
      while (!stop.load()) {
        const auto start = Clock::now();
        call();
        slowest[slot].store(std::max(slowest[slot].load(), MillisecondsSince(start)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  };
  (void)Logging::Logger.TuneChannel("plain", Logging::NullConfig());
  std::vector<std::thread> others;
  others.push_back(timed(0, [] { (void)Logging::Logger.TuneChannel("tuned", Logging::NullConfig()); }));
  others.push_back(timed(1, [] { (void)Logging::Logger.RemoveChannel("re:zzz"); }));
  others.push_back(timed(2, [&tag] { Log(tag, 2, "plain", "plain"); }));
  double slowestCall = 0;
  for (const std::string& pattern : SlowPatterns()) {
    for (int call = 0; call < 3; ++call) {
      for (const std::string& name : LongNames()) (void)Logging::Logger.TuneChannel(name.c_str(), Logging::NullConfig());
      const std::string selector = "re:" + pattern;
      const auto start = Clock::now();
      if (call == 0) Log(tag, 2, selector.c_str(), "selected");
      if (call == 1) (void)Logging::Logger.SetProperty(selector.c_str(), "label", "1");
      if (call == 2) (void)Logging::Logger.RemoveChannel(selector.c_str());
      slowestCall = std::max(slowestCall, MillisecondsSince(start));
    }
  }
  stop.store(true);
  for (auto& thread : others) thread.join();
  bool met = true;
  std::printf("slow selectors over 50 long names: slowest call %.1f ms (its own caller's)\n", slowestCall);
  for (int slot = 0; slot < 3; ++slot) {
    std::printf("  %s on another thread meanwhile: slowest %.1f ms\n", what[slot], slowest[slot].load());
    met = met && slowest[slot].load() <= 20;
  }
  std::printf("goal: other threads wait at most 20 ms: %s\n", met ? "met" : "missed");
  return met;
}

// The worst and the mean wait of `changes` changes of `channel` (a null channel, its level changed
// each time), each `apart` after the last.
struct Waits {
  double worst = 0;
  double mean = 0;
};
Waits TimeChanges(const char* channel, int changes, std::chrono::milliseconds apart) {
  Waits waits;
  for (int i = 0; i < changes; ++i) {
    std::this_thread::sleep_for(apart);
    Logging::NullConfig config;
    config.level = 1 + i % 5;
    const auto start = Clock::now();
    (void)Logging::Logger.TuneChannel(channel, config);
    const double waited = MillisecondsSince(start);
    waits.worst = std::max(waits.worst, waited);
    waits.mean += waited / changes;
  }
  return waits;
}

// The longest a change of channels waits while 100 threads log without pause (information only: the
// writer's turns keep it from being starved, and the figure depends on how the threads are scheduled).
void WorstWriterWait() {
  constexpr int Loggers = 100;
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  const _log_line_tag tag = Logging_BuildLineTag(__FILE__, __func__, __LINE__);
  (void)Logging::Logger.TuneChannel("busy", Logging::NullConfig());
  for (int t = 0; t < Loggers; ++t) {
    loggers.emplace_back([&, t] {
      while (!stop.load(std::memory_order_relaxed)) Log(tag, 2, t % 2 ? "busy" : "curl", "line");
    });
  }
  const Waits waits = TimeChanges("busy", 500, std::chrono::milliseconds(2));
  stop.store(true);
  for (auto& logger : loggers) logger.join();
  std::printf("a change of channels among %d logging threads: worst wait %.1f ms, mean %.2f ms\n", Loggers,
              waits.worst, waits.mean);
}

// Which of the two threads that log in turns may log now ("turn0" or "turn1").
std::atomic<int> Turn{0};

void Ignore(_log_tracer_t*) {}
intptr_t KeepAlive(_log_tracer_t*) { return 1; }
// A handler that takes 30 ms, and hands the turn to the other thread when it is half way.
void HalfwayHandsOver(_log_tracer_t*, const char* channel, int, unsigned short, unsigned short, const char16_t*) {
  const int mine = channel && std::strcmp(channel, "turn1") == 0 ? 1 : 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
  Turn.store(1 - mine);
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
}
void IgnoreFields(_log_tracer_t*, const char*, int, unsigned short, unsigned short, const char16_t*,
                  const _log_event_field*, int) {}
void IgnoreError(_log_tracer_t*, const char*, int, const _log_error_t*) {}

// The longest a change of channels waits beside two threads that log in turns through a handler that
// takes 30 ms, each logging again while the other's handler is half way, so that one read section is
// always held (information only: a waiting change lets each thread in at most once, so it waits for
// about two of those sections).
void WriterWaitBesideLongReaders() {
  _log_tracer_t tracer{Ignore, KeepAlive, HalfwayHandsOver, IgnoreFields, IgnoreError};
  Logging::CustomConfig config;
  config.flags = 0;
  config.level = 1;
  config.SetTracer(&tracer);
  const char* const channels[2] = {"turn0", "turn1"};
  for (const char* channel : channels) (void)Logging::Logger.TuneChannel(channel, config);
  const _log_line_tag tag = Logging_BuildLineTag(__FILE__, __func__, __LINE__);
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 2; ++t) {
    loggers.emplace_back([&, t] {
      while (!stop.load()) {
        if (Turn.load() != t) {
          std::this_thread::yield();
          continue;
        }
        Log(tag, 2, channels[t], "line");
      }
    });
  }
  const Waits waits = TimeChanges("tuned", 60, std::chrono::milliseconds(20));
  stop.store(true);
  for (auto& logger : loggers) logger.join();
  for (const char* channel : channels) (void)Logging::Logger.RemoveChannel(channel);
  std::printf("a change of channels beside two threads logging in turns through a 30 ms handler: worst wait %.1f ms, "
              "mean %.1f ms\n",
              waits.worst, waits.mean);
}

}  // namespace

int main() {
  Common::SetUpProgram();
  auto sink = std::make_shared<FormattingNullSink>();
  spdlog::logger reference("curl", sink);
  reference.set_level(spdlog::level::debug);

  const _log_line_tag tag = Logging_BuildLineTag(__FILE__, __func__, __LINE__);
  if (Logging_CheckLevel("curl", 1) != 0) {
    std::fprintf(stderr, "the channel \"curl\" exists: the benchmark needs it absent\n");
    return 1;
  }

  std::printf("%-8s %16s %16s %8s\n", "threads", "dropped ns/call", "spdlog ns/call", "ratio");
  bool ratiosMet = true;
  double single = 0;
  double eight = 0;
  for (int threads : {1, 8}) {
    // Rounds alternate between the two, so that a busy machine weighs on both alike; the best round
    // of each counts.
    double dropped = 1e300;
    double formatted = 1e300;
    for (int round = 0; round < Rounds; ++round) {
      dropped = std::min(dropped, NanosecondsPerCall(threads, [&](int i) {
                           Log(tag, 2, "curl", "request %d sent to %s with %zu bytes", i, "example.org",
                               static_cast<std::size_t>(i) * 3);
                         }));
      formatted = std::min(formatted, NanosecondsPerCall(threads, [&](int i) {
                             reference.info("request {} sent to {} with {} bytes", i, "example.org",
                                            static_cast<std::size_t>(i) * 3);
                           }));
    }
    const double ratio = dropped / formatted;
    std::printf("%-8d %16.1f %16.1f %8.2f\n", threads, dropped, formatted, ratio);
    ratiosMet = ratiosMet && ratio <= 0.5;
    (threads == 1 ? single : eight) = dropped;
  }
  const double scaling = eight / single;
  const bool scalingMet = scaling <= 2.0;
  std::printf("goal: ratio <= 0.5 with 1 and 8 threads: %s\n", ratiosMet ? "met" : "missed");
  std::printf("goal: 8 threads at most 2x 1 thread (%.2fx): %s\n", scaling, scalingMet ? "met" : "missed");
  const bool selectorMet = SlowestSelector();
  const bool othersMet = SelectorsDelayOnlyTheirCaller();
  WorstWriterWait();
  WriterWaitBesideLongReaders();
  return ratiosMet && scalingMet && selectorMet && othersMet ? 0 : 2;
}
