/*
 * Turns the death of the process into one envelope file on disk. Preparation formats what is known
 * in advance into static storage, installs the signal and terminate handlers and last sets a ready
 * flag. From then on a fatal signal, std::terminate and a panic all reach the same writer, which
 * builds the payload in a fixed buffer, then the header that states its length, then the file. A
 * shared flag lets the first crash write and keeps later ones out. Afterwards the default signal
 * action or abort ends the process.
 */
#include "crash_report/crash_writer.hpp"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <fcntl.h>
#include <libunwind.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <typeinfo>

#include "base/app_identity.hpp"
#include "crash_report/before_send.hpp"
#include "crash_report/envelope.hpp"

namespace corvane {
namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

// A signal added here also needs a case in signal_name and signal_text, or its report carries only
// their fallback texts.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// The walk starts at the newest frame, so a deeper stack loses its oldest frames.
constexpr std::size_t kMaxFrames = 64;
constexpr std::size_t kUserBytes = 1024;

// Everything the handler needs, filled before the handlers are installed.
struct Prepared {
  char pending_dir[4096] = {};
  // Drawn during preparation, because new_event_id builds a std::string. 32 hex digits and a NUL;
  // it serves as event id and as file name.
  char event_id[33] = {};
  char dsn_json[2048] = {};  // the DSN as a JSON string, quotes included
  // Two slots, so a setter can fill one while a crash still reads the other.
  char user[2][kUserBytes] = {};
  // Index into `user` of the current text; -1 means the report carries no user.
  std::atomic<int> user_slot{-1};
  std::mutex user_mutex;  // setters only
  std::atomic<bool> ready{false};
  // Set by the first crash and never cleared, so a process writes at most one report.
  std::atomic<bool> handling{false};
};
Prepared prepared;

// The handler's buffers: static, so the fatal path allocates nothing.
char payload_buffer[64 * 1024];
char header_buffer[4 * 1024];
char alt_stack[64 * 1024];

// Appends to a fixed buffer; past its end, text is dropped and the result marked cut.
struct Out {
  char* data;
  std::size_t cap;
  std::size_t len = 0;
  // Stays set after a loss until the caller resets it, so many pieces can be appended and checked
  // once at the end.
  bool cut = false;

  void put(char c) {
    // Keeps one byte free: the path builders write their NUL at data[len], which is in bounds even
    // after a cut.
    if (len + 1 < cap) {
      data[len++] = c;
    } else {
      cut = true;
    }
  }
  void put(const char* text) {
    while (*text) put(*text++);
  }
  void put_u64(std::uint64_t value) {
    // Enough for the largest 64-bit value, 18446744073709551615, which has 20 digits.
    char digits[20];
    int n = 0;
    // Digits come out lowest first and are then emitted backwards. The body runs once even for
    // zero, which prints as "0".
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    while (n) put(digits[--n]);
  }
  void put_hex(std::uint64_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    put("0x");
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
      unsigned nibble = (value >> shift) & 15;
      // Drops leading zeros but keeps later ones, so 0x40 prints as "0x40"; the shift == 0 case
      // makes zero print as "0x0".
      if (nibble || started || shift == 0) {
        put(kHex[nibble]);
        started = true;
      }
    }
  }
  // A JSON string; bytes past ASCII become "?" unless `utf8` says the text is ours and valid.
  void put_string(const char* text, bool utf8 = false) {
    static constexpr char kHex[] = "0123456789abcdef";
    put('"');
    for (; *text; ++text) {
      auto c = static_cast<unsigned char>(*text);
      if (c == '"' || c == '\\') {
        put('\\');
        put(static_cast<char>(c));
      } else if (c < 0x20) {
        put("\\u00");
        put(kHex[c >> 4]);
        put(kHex[c & 15]);
      } else if (c >= 0x80 && !utf8) {
        put('?');
      } else {
        put(static_cast<char>(c));
      }
    }
    put('"');
  }
};

// Plain literals keep this usable in the handler; a library lookup such as strsignal is not
// async-signal-safe.
const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "SIGNAL";
  }
}

const char* signal_text(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "Segmentation fault";
    case SIGBUS:
      return "Bus error";
    case SIGILL:
      return "Illegal instruction";
    case SIGFPE:
      return "Floating-point exception";
    case SIGABRT:
      return "Aborted";
    case SIGTRAP:
      return "Trace/breakpoint trap";
    default:
      return "Fatal signal";
  }
}

// The frames of the current thread, oldest first; those of the handler itself are left out when the signal
// frame is found.
void put_frames(Out& out) {
  unw_context_t context;
  unw_cursor_t cursor;
  std::uint64_t ips[kMaxFrames];
  std::size_t count = 0;
  if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0) {
    do {
      unw_word_t ip = 0;
      if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
      if (unw_is_signal_frame(&cursor) > 0) {
        count = 0;  // everything so far ran inside the handler
        // In a do-while, continue jumps to the condition, so unw_step still runs and the walk goes
        // on with the interrupted code. A terminate or a panic has no such frame, so there the
        // writer's own frames stay in the list.
        continue;
      }
      // Addresses only: naming a frame (unw_get_proc_name) reads the program's files with malloc, which a signal
      // handler must not call; the crash may have happened inside malloc itself.
      ips[count++] = ip;
    } while (count < kMaxFrames && unw_step(&cursor) > 0);
  }
  out.put("\"frames\":[");
  // The walk stored the newest frame first, so it is read backwards: for three frames i runs 2, 1,
  // 0, and only the last one gets no comma.
  for (std::size_t i = count; i-- > 0;) {
    out.put("{\"instruction_addr\":\"");
    out.put_hex(ips[i]);
    out.put("\"}");
    if (i) out.put(',');
  }
  out.put(']');
}

// A write may take only part of the data or be interrupted, so it repeats until all is out. A
// result of 0 counts as failure, or the loop could spin forever.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The payload, the headers and the file; every call here is async-signal-safe.
void write_pending(const char* type, const char* value, const char* mechanism, int sig) {
  // The filter is asked only once the writer is prepared.
  if (!prepared.ready.load() || !crash_report_admit()) return;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char timestamp[25];
  // Seconds and nanoseconds become milliseconds: 1735787045 s and 678000000 ns give 1735787045678,
  // printed as 2025-01-02T03:04:05.678Z.
  format_rfc3339(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000, timestamp);

  Out body{payload_buffer, sizeof payload_buffer};
  body.put("{\"event_id\":\"");
  body.put(prepared.event_id);
  body.put("\",\"timestamp\":\"");
  body.put(timestamp);
  body.put("\",\"platform\":\"native\",\"level\":\"fatal\",\"release\":\"corvane-app@");
  body.put(kAppVersion);
  body.put("\",\"environment\":\"");
  body.put(kCrashReportEnvironment);
  body.put("\",\"sdk\":{\"name\":\"");
  body.put(kEnvelopeSdkName);
  body.put("\",\"version\":\"");
  body.put(kAppVersion);
  body.put("\"},\"contexts\":{\"os\":{\"name\":\"Linux\"},\"device\":{\"arch\":\"");
  body.put(kArch);
  body.put("\"}}");
  if (int slot = prepared.user_slot.load(); slot >= 0) {
    body.put(",\"user\":");
    // Already a JSON object, so it goes in without quoting or escaping.
    body.put(prepared.user[slot]);
  }
  body.put(",\"exception\":{\"values\":[{\"type\":");
  body.put_string(type);
  body.put(",\"value\":");
  body.put_string(value, true);
  body.put(",\"mechanism\":{\"type\":\"");
  body.put(mechanism);
  body.put("\",\"handled\":false");
  // die_after passes 0, so terminate and panic reports have no signal block.
  if (sig) {
    body.put(",\"meta\":{\"signal\":{\"number\":");
    body.put_u64(static_cast<std::uint64_t>(sig));
    body.put(",\"name\":\"");
    body.put(signal_name(sig));
    body.put("\"}}");
  }
  body.put("},\"stacktrace\":{");
  // The point to roll back to if the frames do not fit.
  std::size_t before_frames = body.len;
  put_frames(body);
  if (body.cut) {  // too many frames: keep the event without them
    // If the text before the frames had already filled the buffer, this frees no room: the next
    // put sets `cut` again and the check below drops the event.
    body.len = before_frames;
    body.cut = false;
    body.put("\"frames\":[]");
  }
  body.put("}}]}}");
  if (body.cut) return;

  // Built after the payload because the item header states its final byte length. The line feed
  // written after the payload is not counted.
  Out head{header_buffer, sizeof header_buffer};
  head.put("{\"event_id\":\"");
  head.put(prepared.event_id);
  head.put("\",\"dsn\":");
  head.put(prepared.dsn_json);
  head.put(",\"sent_at\":\"");
  head.put(timestamp);
  head.put("\",\"sdk\":{\"name\":\"");
  head.put(kEnvelopeSdkName);
  head.put("\",\"version\":\"");
  head.put(kAppVersion);
  head.put("\"}}\n{\"type\":\"event\",\"length\":");
  head.put_u64(body.len);
  head.put(",\"content_type\":\"application/json\"}\n");
  if (head.cut) return;

  // Large enough for the longest case: 4095 bytes of folder, a slash, 32 id digits, 9 of suffix
  // and 4 of ".tmp" make 4141, plus the NUL.
  char final_path[4200];
  char temp_path[4200];
  Out final_name{final_path, sizeof final_path};
  final_name.put(prepared.pending_dir);
  final_name.put('/');
  final_name.put(prepared.event_id);
  final_name.put(kPendingEnvelopeSuffix);
  final_name.data[final_name.len] = '\0';
  Out temp_name{temp_path, sizeof temp_path};
  temp_name.put(final_path);
  temp_name.put(".tmp");
  temp_name.data[temp_name.len] = '\0';
  if (final_name.cut || temp_name.cut) return;

  // The bytes go to a temporary name first, and the rename follows only if every write succeeded,
  // so a half-written file never carries the envelope suffix.
  int fd = ::open(temp_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool written =
      write_all(fd, header_buffer, head.len) && write_all(fd, payload_buffer, body.len) && write_all(fd, "\n", 1);
  ::fsync(fd);
  ::close(fd);
  if (written) {
    ::rename(temp_path, final_path);
  } else {
    ::unlink(temp_path);
  }
}

void restore_default(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  if (prepared.handling.exchange(true)) {
    for (;;) ::pause();  // another thread is writing its report and then ends the process
  }
  write_pending(signal_name(sig), signal_text(sig), "signalhandler", sig);
  // The signal stays blocked while its handler runs. With the default action restored first, the
  // raised one ends the process on return instead of entering this handler again.
  restore_default(sig);
  ::raise(sig);  // delivered with the default action once the handler returns
}

[[noreturn]] void die_after(const char* type, const char* value, const char* mechanism) {
  if (!prepared.handling.exchange(true)) write_pending(type, value, mechanism, 0);
  // abort raises SIGABRT. Were our handler still installed, it would find `handling` set and pause
  // forever instead of letting the process die.
  restore_default(SIGABRT);
  std::abort();
}

[[noreturn]] void on_terminate() {
  const char* type = "std::terminate";
  const char* value = "terminate called without an active exception";
  // Static buffers start zeroed, and the copies below stop one byte short of the end, so the text
  // stays terminated even when truncated.
  static char demangled[256];
  static char what[1024];
  // Null when terminate was called with no exception in flight; the two default texts above then
  // stand.
  if (const std::type_info* current = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* name = abi::__cxa_demangle(current->name(), nullptr, nullptr, &status);
    // Falls back to the mangled name when demangling fails; free accepts the null pointer of that
    // case.
    std::strncpy(demangled, status == 0 && name ? name : current->name(), sizeof demangled - 1);
    std::free(name);
    type = demangled;
    try {
      // Rethrows the current exception only to reach its what(); the two clauses below catch
      // whatever comes, so nothing leaves this function.
      throw;
    } catch (const std::exception& error) {
      std::strncpy(what, error.what(), sizeof what - 1);
      value = what;
    } catch (...) {
      value = "unknown exception";
    }
  }
  die_after(type, value, "std::terminate");
}

// Truncates to cap - 1 bytes and always terminates; `cap` must be at least 1.
void copy_text(char* out, std::size_t cap, const std::string& text) {
  std::size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// Each failure returns before a handler is installed and leaves `ready` false, so signals keep
// their earlier behaviour and a panic aborts without a file.
Status prepare_crash_writer(const std::filesystem::path& pending_dir, const std::string& dsn_text) {
  std::error_code error;
  std::filesystem::create_directories(pending_dir, error);
  if (error) return fail(error.message());
  std::filesystem::permissions(pending_dir, std::filesystem::perms::owner_all, error);
  // Equal size is refused too, since the NUL needs a byte; copy_text would otherwise cut the path
  // silently.
  if (pending_dir.string().size() >= sizeof prepared.pending_dir) return fail("pending folder path too long");
  // Quoted and escaped here so the handler can paste it unchanged. Invalid UTF-8 is replaced,
  // where the default would throw.
  std::string dsn_json = nlohmann::json(dsn_text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (dsn_json.size() >= sizeof prepared.dsn_json) return fail("DSN too long");
  copy_text(prepared.pending_dir, sizeof prepared.pending_dir, pending_dir.string());
  copy_text(prepared.event_id, sizeof prepared.event_id, new_event_id());
  copy_text(prepared.dsn_json, sizeof prepared.dsn_json, dsn_json);

  stack_t stack{};
  stack.ss_sp = alt_stack;
  stack.ss_size = sizeof alt_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
  std::set_terminate(on_terminate);
  // Stored last: a crash before this point may reach the handlers but writes nothing.
  prepared.ready.store(true);
  return {};
}

void set_crash_writer_user(const std::string& user_json) {
  std::lock_guard<std::mutex> held(prepared.user_mutex);
  // An oversized object is left out rather than cut, because half an object would make the whole
  // payload invalid JSON.
  if (user_json.empty() || user_json.size() >= kUserBytes) {
    prepared.user_slot.store(-1);
    return;
  }
  // Slot 0 is followed by 1; 1 and -1 are followed by 0. As the index is stored after the copy, a
  // crash during the copy still reports the previous user.
  int next = prepared.user_slot.load() == 0 ? 1 : 0;
  copy_text(prepared.user[next], kUserBytes, user_json);
  prepared.user_slot.store(next);
}

void crash_report_panic(const char* message) { die_after("panic", message, "panic"); }

}  // namespace corvane
