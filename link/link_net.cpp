/*
 * Keeps the configured server entries, their last resolved addresses and which entry is in use
 * (TekHost), and sends datagrams to that entry. SetHosts rebuilds host, hostIp and lookups
 * together, so all three have one slot per entry. ResolveCurrent fills the current entry's hostIp
 * slot: at once for a dotted address, or through a TNameLookup kept in that entry's lookups slot.
 * SendAddr, Send, SendMany and FromServer read the current slot and treat ip 0 as no address.
 */
#include "link/link_net.h"

#include <algorithm>

void TLinkNet::SetHosts(const std::string& list) {
  host.clear();
  std::vector<uint32_t> ips;
  size_t start = 0;
  // The loop condition includes start == size, so an empty piece after a trailing comma is visited
  // too; "a,,b" gives "a", "" and "b", and the empty piece is dropped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    if (!item.empty()) {
      uint32_t ip = 0;
      // An entry that is not a dotted address keeps 0 until ResolveCurrent looks it up.
      if (!plat::ParseIpv4(item, ip)) ip = 0;
      host.push_back(item);
      ips.push_back(ip);
    }
    start = comma + 1;
  }
  // Lookups of the previous list must no longer wake the link; assign then drops them.
  for (auto& l : lookups)
    if (l) l->Abandon();
  lookups.assign(ips.size(), nullptr);
  // A vector of atomics cannot be resized or copied into, so a new one is built and filled slot by
  // slot.
  hostIp = std::vector<std::atomic<uint32_t>>(ips.size());
  for (size_t i = 0; i < ips.size(); ++i) hostIp[i].store(ips[i]);
  // Starting at the last entry makes the NextHost that opens each attempt land on entry 0: with 3
  // entries, TekHost 2 becomes (2+1)%3 = 0.
  TekHost.store(host.empty() ? 0 : static_cast<int>(host.size()) - 1);
}

plat::Ipv4Addr TLinkNet::SendAddr() const {
  plat::Ipv4Addr a;
  int i = TekHost.load();
  if (i >= 0 && i < static_cast<int>(hostIp.size())) a.ip = hostIp[i].load();
  a.port = port;
  return a;
}

TLinkNet::~TLinkNet() {
  for (auto& l : lookups)
    if (l) l->Abandon();
}

TLinkNet::Lookup TLinkNet::ResolveCurrent(std::string& error) {
  const int i = TekHost.load();
  if (i < 0 || i >= static_cast<int>(host.size())) {
    error = "no address configured";
    return Lookup::kFailed;
  }
  uint32_t ip = 0;
  // A dotted address needs no lookup.
  if (plat::ParseIpv4(host[i], ip)) {
    hostIp[i].store(ip);
    return Lookup::kResolved;
  }
  std::shared_ptr<TNameLookup>& lookup = lookups[i];
  // A lookup given up at an earlier attempt may still answer: it is waited
  // for again rather than joined by another, so a silent name server holds
  // one thread per name, not one per attempt.
  if (!lookup) lookup = TNameLookup::Start(host[i], resolve, [this] { waker.Wake(); });
  bool ok = false;
  // While pending, the lookup stays in its slot, so the next call polls the same one instead of
  // starting another.
  if (!lookup->Done(ok, ip, error)) return Lookup::kPending;
  // Dropped once answered, so the next attempt starts a fresh lookup and follows a server whose
  // name moved.
  lookup.reset();
  // On failure 0 is stored, so SendAddr stops giving the previous address.
  hostIp[i].store(ok ? ip : 0);
  return ok ? Lookup::kResolved : Lookup::kFailed;
}

std::string TLinkNet::CurrentHost() const {
  const int i = TekHost.load();
  return i >= 0 && i < static_cast<int>(host.size()) ? host[i] : std::string();
}

bool TLinkNet::FromServer(const plat::Ipv4Addr& from) const {
  // Only the address in use: another configured server (or whoever took over
  // its address) has no session with this link.
  const plat::Ipv4Addr in_use = SendAddr();
  // ip 0 means the current entry has no address, so nothing counts as coming from the server.
  return from.ip != 0 && from.ip == in_use.ip && from.port == in_use.port;
}

void TLinkNet::Send(const uint8_t* data, size_t n) {
  plat::Ipv4Addr to = SendAddr();
  if (to.ip == 0 || !FSocket.IsOpen()) return;
  FSocket.SendTo(to, data, n);
  datagramsOut.fetch_add(1, std::memory_order_relaxed);
}

void TLinkNet::SendMany(const plat::UdpSocket::Slot* slots, int n) {
  plat::Ipv4Addr to = SendAddr();
  if (to.ip == 0 || !FSocket.IsOpen() || n <= 0) return;
  // The counter grows by what SendMany reports as sent, which may be fewer than n.
  const int sent = FSocket.SendMany(to, slots, n);
  datagramsOut.fetch_add(static_cast<uint64_t>(sent), std::memory_order_relaxed);
}

void TLinkNet::NextHost() {
  int n = static_cast<int>(host.size());
  if (n == 0) return;
  TekHost.store((TekHost.load() + 1) % n);
}
