#ifndef LOGGING_GATE_BACKEND_H
#define LOGGING_GATE_BACKEND_H

// The gate back end: each event of its channel travels as one UDP datagram to a log gate, a collector
// process on the same machine; the gate may answer with the channels it wants (the gate filter).

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/backend.h"

namespace Logging {

// How long the first part of the channel list and each part after a "CpSg" are awaited (5000; tests
// of a gate that does not answer make it shorter).
namespace GateDetail {
extern std::atomic<unsigned> ChannelListWaitMs;
}  // namespace GateDetail

// One entry of the gate filter: a channel the gate wants, and its settings there.
class OwnerChannel {
 public:
  static constexpr unsigned DefaultChannelFlag = 0x1;  // the entry stands for the default channel

  // Copies `config` (may be null).
  OwnerChannel(const char* name, unsigned flags, const ChannelConfig* config);
  OwnerChannel(const OwnerChannel& source);
  OwnerChannel& operator=(const OwnerChannel& source);
  OwnerChannel(OwnerChannel&& source) noexcept;
  OwnerChannel& operator=(OwnerChannel&& source) noexcept;
  ~OwnerChannel();

  // Deletes the configuration held and takes ownership of `config`.
  void Attach(ChannelConfig* config);

  const std::string& GetName() const { return name_; }
  unsigned GetFlags() const { return flags_; }
  const ChannelConfig* GetConfig() const { return config_.get(); }

 private:
  std::string name_;
  unsigned flags_;
  std::unique_ptr<ChannelConfig> config_;
};

class GateBackend : public BaseBackend<GateConfig, 0> {
 public:
  // The largest datagram, in either direction.
  static constexpr std::size_t MaxDatagram = 16384;
  // Header of an event datagram: the fixed fields and the two NULs after the text and the name.
  static constexpr std::size_t EventOverhead = 70;

  // Binds its socket to the first free port from minPort up to maxPort (not included).
  GateBackend(unsigned minPort, unsigned maxPort);
  ~GateBackend() override;

  void HandleEvent(LogEvent& event) override;
  void BuildPropertyArray() override;
  bool SkipEvent(const LogEvent& event) const override;
  unsigned int ApplyConfig(const char* name) override;

  // The gate filter. Each runs under the back end's lock.
  bool ApplyFilter(LogEvent& event);
  void ReceiveChannels();
  // The length of the first datagram from the gate, or -1.
  int ReceiveConfigPacket(char* buffer, std::size_t size);
  // Adds the entries of one part of the channel list; true when more parts follow.
  bool ProcessConfigPacket(const char* data, std::size_t length);
  // After ReceiveChannels, the configuration the gate holds for exactly that name, or null.
  const ChannelConfig* FindConfig(const char* name);

  const std::vector<OwnerChannel>& GetOwnerChannels() const { return ownerChannels_; }

 private:
  void CloseSocket();
  // One datagram to the gate; false when it did not leave whole.
  bool SendToGate(const char* data, std::size_t length);
  // Fills the datagram for the event; its length.
  std::size_t BuildEventDatagram(LogEvent& event, const std::string& name);

  unsigned serial_ = 0;
  unsigned minPort_;
  unsigned maxPort_;
  int socket_ = -1;
  sockaddr_in gate_ = {};  // where datagrams go, and the only source whose datagrams are read
  bool expectChannels_ = false;
  std::vector<OwnerChannel> ownerChannels_;
  std::vector<char> datagram_;
};

}  // namespace Logging

#endif
