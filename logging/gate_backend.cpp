/*
 * Sends the events of a channel to a gate as UDP datagrams and, with the filter on, asks that gate
 * which channels and levels it wants. ApplyConfig comes first: it opens the socket, stores the
 * gate's address and, for the filter, sends the request and sets expectChannels_. The answer is
 * not read there but by the next ApplyFilter or FindConfig, which go through ReceiveChannels to
 * wait for it and fill ownerChannels_. HandleEvent then checks that list, builds the message in
 * datagram_ and sends it once, with no retry. While socket_ is -1 HandleEvent does nothing, so a
 * refused or disabled configuration drops its events quietly.
 */
#include "logging/gate_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "logging/manager.h"
#include "logging/os_services.h"
#include "logging/serializer.h"

namespace Logging {

namespace {

constexpr char RequestTag[] = "GpSg";
constexpr char EventTag[] = "NpSg";
constexpr char MorePartsTag[] = "CpSg";
constexpr char LastPartTag[] = "LpSg";
constexpr std::size_t TagSize = 4;
constexpr std::size_t TimestampField = 28;
constexpr std::size_t TextOffset = 68;
constexpr std::size_t ListHeader = 12;

// Lowest byte first whatever the byte order of the machine: 78 is written as 4e 00 00 00.
void PutU32(char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void PutU64(char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// The inverse of PutU32. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended over the higher bytes already gathered.
std::uint32_t GetU32(const char* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

}  // namespace

namespace GateDetail {
// Relaxed access is enough where this is read: no other data is published through it.
std::atomic<unsigned> ChannelListWaitMs{5000};
}  // namespace GateDetail

// ---- OwnerChannel

OwnerChannel::OwnerChannel(const char* name, unsigned flags, const ChannelConfig* config)
    : name_(name ? name : ""), flags_(flags) {
  // Alloc makes a separate object that the assignment then fills, so the entry never shares the
  // caller's configuration. With null the entry holds none, and ApplyFilter lets nothing through
  // for it.
  if (config) {
    config_ = config->Alloc();
    *config_ = *config;
  }
}

OwnerChannel::OwnerChannel(const OwnerChannel& source) : name_(source.name_), flags_(source.flags_) {
  if (source.config_) {
    config_ = source.config_->Alloc();
    *config_ = *source.config_;
  }
}

OwnerChannel& OwnerChannel::operator=(const OwnerChannel& source) {
  if (this != &source) {
    // The copy is complete before this entry changes, so an exception while copying leaves it as
    // it was.
    OwnerChannel copy(source);
    *this = std::move(copy);
  }
  return *this;
}

// Being noexcept, the move lets a growing vector of entries move them, which keeps the addresses
// of their configurations, instead of copying each one.
OwnerChannel::OwnerChannel(OwnerChannel&&) noexcept = default;
OwnerChannel& OwnerChannel::operator=(OwnerChannel&&) noexcept = default;
OwnerChannel::~OwnerChannel() = default;

void OwnerChannel::Attach(ChannelConfig* config) { config_.reset(config); }

// ---- GateBackend

GateBackend::GateBackend(unsigned minPort, unsigned maxPort)
    : BaseBackend(SerializeFlag), minPort_(minPort), maxPort_(maxPort) {}

GateBackend::~GateBackend() { CloseSocket(); }

void GateBackend::BuildPropertyArray() {
  ClearProperties();
  AddProperty("server", true, &Config.server);
  AddProperty("port", true, &Config.port);
  AddProperty("serial", true, &serial_);
  AddProperty("minPort", true, &minPort_);
  AddProperty("maxPort", true, &maxPort_);
  AddProperty("filter", true, &Config.filter);
}

bool GateBackend::SkipEvent(const LogEvent& event) const {
  // With the filter the gate's levels decide, in HandleEvent.
  return Config.filter ? false : Backend::SkipEvent(event);
}

void GateBackend::CloseSocket() {
  if (socket_ >= 0) (void)close(socket_);  // a datagram socket has nothing left to lose
  socket_ = -1;
}

unsigned int GateBackend::ApplyConfig(const char*) {
  // The old socket and filter go before any check, so a configuration refused below leaves neither
  // in use.
  CloseSocket();
  expectChannels_ = false;
  ownerChannels_.clear();
  if (Config.server.empty() || (Config.port & 0xffff) == 0) return LOGGING_RC_INVALID_PARAM;
  const in_addr_t address = inet_addr(Config.server.c_str());
  // Only a dotted address names a gate; any other text would end up as the broadcast address.
  if (address == INADDR_NONE && Config.server != "255.255.255.255") return LOGGING_RC_INVALID_PARAM;

  // Only OF_DUMPERROR survives from the configured flags; OF_NOLF is forced on.
  Config.flags = OF_NOLF | (Config.flags & OF_DUMPERROR);
  if (!Config.enabled) return LOGGING_RC_NOERROR;

  const int made = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (made < 0) return LOGGING_RC_INTERNAL;
  socket_ = made;
  // Non-blocking, so that a full send buffer fails the send instead of stalling the thread that
  // logs, and so that ReceiveConfigPacket can keep its own time limit.
  const int status = fcntl(socket_, F_GETFL);
  if (status < 0 || fcntl(socket_, F_SETFL, status | O_NONBLOCK) != 0) {
    CloseSocket();
    return LOGGING_RC_INTERNAL;
  }

  bool bound = false;
  // With minPort_ 3000 and maxPort_ 3002 the ports 3000 and 3001 are tried; with equal bounds none
  // is, and the configuration fails.
  for (unsigned port = minPort_; port < maxPort_ && port <= 0xffff && !bound; ++port) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  }
  if (!bound) {
    CloseSocket();
    return LOGGING_RC_INTERNAL;
  }
  // Not connected: on a connected socket the refusal a datagram meets while no gate listens would
  // make the next send fail, and that datagram would be lost. Datagrams from anywhere but the gate
  // are passed over when read instead.
  gate_ = sockaddr_in{};
  gate_.sin_family = AF_INET;
  gate_.sin_port = htons(static_cast<std::uint16_t>(Config.port & 0xffff));
  gate_.sin_addr.s_addr = address;

  if (Config.filter) {
    char request[8];
    std::memcpy(request, RequestTag, TagSize);
    // The request is its tag followed by its own length, 8.
    PutU32(request + 4, sizeof request);
    // When the request cannot leave, no list will come: nothing to wait for.
    expectChannels_ = SendToGate(request, sizeof request);
  }
  return LOGGING_RC_NOERROR;
}

void GateBackend::HandleEvent(LogEvent& event) {
  // Disabled, or a configuration that was refused: no socket to send through.
  if (socket_ < 0) return;
  const bool async = event.IsAsync();
  // Asynchronous events pass without the filter, and below they keep the default channel's name,
  // which other events send as an empty one.
  if (!async && Config.filter && !ApplyFilter(event)) return;

  const char* id = event.GetCommonData().channel;
  std::string name = id ? id : "";
  if (!async && !name.empty() && name == Logger.GetDefaultChannel()) name.clear();

  const std::size_t length = BuildEventDatagram(event, name);
  if (SendToGate(datagram_.data(), length)) return;
  // A gate channel that is also the self-trace channel does not report the failure of this report.
  TraceAfterHandler(1, "GateBackend: unable to send packet to %s:%i error\n", Config.server.c_str(),
                    static_cast<int>(Config.port));
}

bool GateBackend::SendToGate(const char* data, std::size_t length) {
  const ssize_t sent =
      sendto(socket_, data, length, 0, reinterpret_cast<const sockaddr*>(&gate_), sizeof gate_);
  return sent == static_cast<ssize_t>(length);
}

std::size_t GateBackend::BuildEventDatagram(LogEvent& event, const std::string& name) {
  // Zeroing the whole buffer supplies the NULs after timestamp, text and name, and removes what a
  // longer earlier event left behind.
  datagram_.assign(MaxDatagram, '\0');
  char* out = datagram_.data();
  // The name is bounded so that the header and the name always fit; the text takes what is left.
  const std::size_t nameLength = std::min(name.size(), MaxDatagram - EventOverhead);
  // A name of 10 bytes leaves 16384 - 70 - 10 = 16304 bytes for the text; a longer text is cut
  // there.
  const std::size_t room = MaxDatagram - EventOverhead - nameLength;

  const int flags = GetFlags();
  std::size_t bodyLength = 0;
  const char* body = event.GetOutputBuffer(flags, GetPrefix(), bodyLength);
  if (!body) bodyLength = 0;
  const std::size_t textLength = std::min(bodyLength, room);
  const std::size_t total = EventOverhead + textLength + nameLength;

  const LogEvent::CommonData& common = event.GetCommonData();
  // Counted before the send, so a datagram that fails to leave shows as a gap in the numbers.
  // Events the filter rejects use none.
  ++serial_;
  std::memcpy(out, EventTag, TagSize);
  PutU32(out + 4, static_cast<std::uint32_t>(total));
  PutU32(out + 8, serial_);
  PutU32(out + 12, static_cast<std::uint32_t>(common.level));
  PutU32(out + 16, common.module);
  PutU32(out + 20, common.code);
  PutU64(out + 24, GetCurrentThreadId());
  // Two offsets from the start of the datagram: the NUL that ends the text, then the first byte of
  // the name. A text of 5 and a name of 3 bytes give 73 and 74, and a total of 78.
  PutU32(out + 32, static_cast<std::uint32_t>(TextOffset + textLength));
  PutU32(out + 36, static_cast<std::uint32_t>(TextOffset + 1 + textLength));
  const char* timestamp = event.GetTimestamp(flags);
  std::memcpy(out + 40, timestamp, std::min(std::strlen(timestamp), TimestampField - 1));
  if (textLength) std::memcpy(out + TextOffset, body, textLength);
  if (nameLength) std::memcpy(out + TextOffset + 1 + textLength, name.data(), nameLength);
  return total;
}

bool GateBackend::ApplyFilter(LogEvent& event) {
  ReceiveChannels();
  // No list, whether the gate stayed silent or sent no usable entry, means no filtering. Once
  // there is a list, a channel absent from it is rejected.
  if (ownerChannels_.empty()) return true;
  const char* id = event.GetCommonData().channel;
  const OwnerChannel* entry = nullptr;
  if (id && *id && Logger.GetDefaultChannel() != id) {
    for (const OwnerChannel& owner : ownerChannels_) {
      if (owner.GetName() == id) {
        entry = &owner;
        break;
      }
    }
  } else {
    for (const OwnerChannel& owner : ownerChannels_) {
      if (owner.GetFlags() & OwnerChannel::DefaultChannelFlag) {
        entry = &owner;
        break;
      }
    }
  }
  if (!entry) return false;
  const ChannelConfig* config = entry->GetConfig();
  return config && config->enabled && event.GetLevel() >= config->level;
}

void GateBackend::ReceiveChannels() {
  if (!expectChannels_) return;
  // A newly awaited list replaces the old one; its parts then add up in the loop, each further
  // part getting a full waiting time of its own.
  ownerChannels_.clear();
  std::vector<char> buffer(MaxDatagram);
  int length = ReceiveConfigPacket(buffer.data(), buffer.size());
  while (length >= 0 && ProcessConfigPacket(buffer.data(), static_cast<std::size_t>(length))) {
    expectChannels_ = true;
    length = ReceiveConfigPacket(buffer.data(), buffer.size());
  }
}

int GateBackend::ReceiveConfigPacket(char* buffer, std::size_t size) {
  const bool wait = expectChannels_;
  // Cleared before waiting, so a silent gate delays one call and not every later event.
  // ReceiveChannels sets it again when another part is due.
  expectChannels_ = false;
  if (socket_ < 0) return -1;
  const std::uint32_t start = GetTimeInMillisec();
  const unsigned limit = GateDetail::ChannelListWaitMs.load(std::memory_order_relaxed);
  for (;;) {
    sockaddr_in source = {};
    socklen_t sourceLength = sizeof source;
    const ssize_t received =
        recvfrom(socket_, buffer, size, 0, reinterpret_cast<sockaddr*>(&source), &sourceLength);
    // Only the gate hands this channel a filter: a datagram from elsewhere is passed over.
    if (received >= 0 && sourceLength == sizeof source && source.sin_family == AF_INET &&
        source.sin_addr.s_addr == gate_.sin_addr.s_addr && source.sin_port == gate_.sin_port)
      return static_cast<int>(received);
    if (received < 0 && !wait) return -1;
    const std::uint32_t now = GetTimeInMillisec();
    // Datagrams from elsewhere do not extend the wait. A millisecond counter that has wrapped
    // below start ends it early.
    if (now < start || now - start >= limit) return -1;
    if (received < 0) Sleep(1);
  }
}

bool GateBackend::ProcessConfigPacket(const char* data, std::size_t length) {
  if (!data || length < ListHeader) return false;
  const bool more = std::memcmp(data, MorePartsTag, TagSize) == 0;
  if (!more && std::memcmp(data, LastPartTag, TagSize) != 0) return false;
  // The count is the sender's claim; the stream's end or an item that cannot be restored stops the
  // loop sooner.
  const std::uint32_t count = GetU32(data + 8);
  Deserializer in(data + ListHeader, length - ListHeader);
  // A part that ends early or holds a wrong item: the entries read so far stay.
  (void)ReadStream([&] {
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string name;
      std::uint32_t flags = 0;
      in >> name >> flags;
      std::unique_ptr<ChannelConfig> config = RestoreFromStream(in);
      if (!config) break;
      ownerChannels_.emplace_back(name.c_str(), flags, nullptr);
      ownerChannels_.back().Attach(config.release());
    }
  });
  return more;
}

// The result belongs to ownerChannels_ and dies when ApplyConfig or the reading of a new list
// clears it. Null also comes back for an entry without a configuration.
const ChannelConfig* GateBackend::FindConfig(const char* name) {
  ReceiveChannels();
  if (!name) return nullptr;
  for (const OwnerChannel& owner : ownerChannels_) {
    if (owner.GetName() == name) return owner.GetConfig();
  }
  return nullptr;
}

}  // namespace Logging
