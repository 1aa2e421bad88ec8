#include "link/link_net.h"

#include <algorithm>

void TLinkNet::SetHosts(const std::string& list) {
  host.clear();
  std::vector<uint32_t> ips;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    if (!item.empty()) {
      uint32_t ip = 0;
      if (!plat::ParseIpv4(item, ip)) ip = 0;
      host.push_back(item);
      ips.push_back(ip);
    }
    start = comma + 1;
  }
  hostIp = std::vector<std::atomic<uint32_t>>(ips.size());
  for (size_t i = 0; i < ips.size(); ++i) hostIp[i].store(ips[i]);
  TekHost.store(host.empty() ? 0 : static_cast<int>(host.size()) - 1);
}

plat::Ipv4Addr TLinkNet::SendAddr() const {
  plat::Ipv4Addr a;
  int i = TekHost.load();
  if (i >= 0 && i < static_cast<int>(hostIp.size())) a.ip = hostIp[i].load();
  a.port = port;
  return a;
}

bool TLinkNet::ResolveCurrent(std::string& error) {
  const int i = TekHost.load();
  if (i < 0 || i >= static_cast<int>(host.size())) {
    error = "no address configured";
    return false;
  }
  uint32_t ip = 0;
  if (!resolve(host[i], ip, &error)) {
    hostIp[i].store(0);
    return false;
  }
  hostIp[i].store(ip);
  return true;
}

std::string TLinkNet::CurrentHost() const {
  const int i = TekHost.load();
  return i >= 0 && i < static_cast<int>(host.size()) ? host[i] : std::string();
}

bool TLinkNet::FromServer(const plat::Ipv4Addr& from) const {
  if (from.port != port || from.ip == 0) return false;
  for (const auto& ip : hostIp)
    if (ip.load() == from.ip) return true;
  return false;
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
  const int sent = FSocket.SendMany(to, slots, n);
  datagramsOut.fetch_add(static_cast<uint64_t>(sent), std::memory_order_relaxed);
}

void TLinkNet::NextHost() {
  int n = static_cast<int>(host.size());
  if (n == 0) return;
  TekHost.store((TekHost.load() + 1) % n);
}
