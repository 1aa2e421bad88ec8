/*
 * Writes a crash report from a signal handler. InstallCrashHandler does all the preparation first:
 * it makes the logs folder, fills static buffers with its path and the report header, warms up
 * backtrace, and sets an alternate stack. It then routes the four signals to Handler. Handler
 * builds the file name from the stored path, the time and the pid. It writes the header, the
 * signal, the fault address, the pid and the backtrace, then raises the signal again. FindProgram
 * reads the program's GNU build-id from its ELF notes for the header.
 */
#include "platform/crash.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"

namespace plat {

namespace {

// Everything the handler needs is prepared at install: it may not allocate.
char g_logs[4096];
// g_logs holds no NUL, so Handler copies exactly this many bytes.
size_t g_logs_len = 0;
// The report's first lines: program, version, build-id, load address.
char g_header[1024];
const int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGBUS};

// write may take fewer bytes than asked, so the loop goes on from where it stopped; an error or
// zero ends it silently.
void Put(int fd, const char* s) {
  size_t n = strlen(s);
  while (n > 0) {
    const ssize_t w = write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// Decimal text of v into buf (at least 21 bytes).
const char* Dec(unsigned long long v, char* buf) {
  char tmp[24];
  int n = 0;
  // The do-while gives "0" for zero. For 305 the digits land in tmp as "503" and are copied back
  // reversed.
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  buf[n] = 0;
  return buf;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGABRT:
      return "SIGABRT (abort)";
    case SIGFPE:
      return "SIGFPE (arithmetic error)";
    case SIGBUS:
      return "SIGBUS (bus error)";
  }
  return "signal";
}

void Handler(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  char path[4200];
  char num[24];
  // path is larger than g_logs, which leaves room for the file name; add drops any piece that
  // would not fit with the closing NUL.
  memcpy(path, g_logs, g_logs_len);
  size_t len = g_logs_len;
  auto add = [&](const char* s) {
    const size_t n = strlen(s);
    if (len + n + 1 < sizeof path) {
      memcpy(path + len, s, n);
      len += n;
    }
  };
  add("/crash_");
  add(Dec(static_cast<unsigned long long>(time(nullptr)), num));
  add("_");
  add(Dec(static_cast<unsigned long long>(getpid()), num));
  add(".txt");
  path[len] = 0;

  // A second crash in the same second with the same pid overwrites the file.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    Put(fd, g_header);
    Put(fd, "signal: ");
    Put(fd, SignalName(sig));
    Put(fd, "\nsignal number: ");
    Put(fd, Dec(static_cast<unsigned long long>(sig), num));
    Put(fd, "\nfault address: 0x");
    char hex[20];
    // A null info prints as 0x0.
    auto addr = reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr);
    int n = 0;
    do {
      hex[n++] = "0123456789abcdef"[addr & 15];
      addr >>= 4;
    } while (addr && n < 16);
    for (int i = n - 1; i >= 0; --i) {
      if (write(fd, &hex[i], 1) != 1) break;
    }
    Put(fd, "\npid: ");
    Put(fd, Dec(static_cast<unsigned long long>(getpid()), num));
    Put(fd, "\nbacktrace:\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
    // The report is pushed to disk before the process ends.
    fsync(fd);
    close(fd);
  }
  // SA_RESETHAND put the default action back: raise it once we return.
  errno = saved_errno;
  // Without SA_NODEFER the signal stays blocked while the handler runs. The raised one therefore
  // arrives on return and meets the default action.
  raise(sig);
}

struct ProgramImage {
  std::string build_id;
  uintptr_t base = 0;
};

// The first object dl_iterate_phdr reports is the program itself.
int FindProgram(dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<ProgramImage*>(data);
  // dlpi_addr is the amount the object was moved by at load; it goes into the header as the load
  // address.
  out->base = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    const unsigned char* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const auto* n = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const unsigned char* name = p + sizeof(ElfW(Nhdr));
      // Note names and descriptors are padded to four bytes: a descsz of 20 stays 20, and one of 5
      // takes 8.
      const unsigned char* desc = name + ((n->n_namesz + 3u) & ~3u);
      const unsigned char* next = desc + ((n->n_descsz + 3u) & ~3u);
      // A note that runs past the segment ends the scan of that segment.
      if (next > end) break;
      // The build-id note's name is "GNU" with its NUL, four bytes.
      if (n->n_type == NT_GNU_BUILD_ID && n->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
        static const char kHex[] = "0123456789abcdef";
        for (unsigned j = 0; j < n->n_descsz; ++j) {
          out->build_id += kHex[desc[j] >> 4];
          out->build_id += kHex[desc[j] & 15];
        }
        return 1;
      }
      p = next;
    }
  }
  // A nonzero return stops dl_iterate_phdr, so only the first object is ever searched.
  return 1;
}

ProgramImage FindProgramImage() {
  ProgramImage image;
  dl_iterate_phdr(FindProgram, &image);
  return image;
}

std::string Hex(uintptr_t v) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  // The do-while makes zero "0x0".
  do {
    s.insert(s.begin(), kHex[v & 15]);
    v >>= 4;
  } while (v);
  return "0x" + s;
}

}  // namespace

std::string ProgramBuildId() {
  return FindProgramImage().build_id;
}

bool InstallCrashHandler(const std::string& dir, const std::string& program,
                         const std::string& version) {
  // An empty dir means the folder "logs" under the current directory.
  const std::string logs = JoinPath(dir.empty() ? "." : dir, "logs");
  // The handler's path buffer must hold this text plus the file name.
  if (logs.size() >= sizeof g_logs || !ForceDirectories(logs)) return false;
  memcpy(g_logs, logs.data(), logs.size());
  g_logs_len = logs.size();
  const ProgramImage image = FindProgramImage();
  const std::string header = program + " crash report\nprogram: " + program +
                             "\nversion: " + (version.empty() ? "unknown" : version) +
                             "\nbuild-id: " + (image.build_id.empty() ? "none" : image.build_id) +
                             "\nload address: " + Hex(image.base) + "\n";
  // A longer header is cut to 1023 bytes so the NUL always fits.
  const size_t n = std::min(header.size(), sizeof g_header - 1);
  memcpy(g_header, header.data(), n);
  g_header[n] = 0;

  // The first backtrace() loads the unwinder, which allocates: do it now.
  void* warm[2];
  backtrace(warm, 2);

  // A stack of its own, so a stack overflow can still be reported.
  static std::vector<char> alt(1 << 16);
  stack_t ss{};
  ss.ss_sp = alt.data();
  ss.ss_size = alt.size();
  sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_sigaction = Handler;
  // SA_RESETHAND puts the default action back on entry, so a fault inside the handler ends the
  // process instead of calling it again.
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  return true;
}

}  // namespace plat
