// Windows: CreateProcessW with the executable's full path as the application
// name (no search path, no shell), overlapped named pipes for our ends (so the
// stream handles run on the I/O completion port), no console window
// (CREATE_NO_WINDOW), and only the child's three standard handles inherited
// (an explicit handle list, so a child started at the same moment on another
// thread never receives this one's pipe ends). Every child joins one job
// object with kill-on-close, so FFmpeg children end with the program even
// when it crashes; processes they start themselves stay outside it (the
// updater's installer must outlive the program).
#include "core/child_process.hpp"

#include <windows.h>

#include <atomic>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>

namespace core {

namespace asio = boost::asio;

struct ChildProcess::Os {
  explicit Os(asio::any_io_executor ex) : process(std::move(ex)) {}
  asio::windows::object_handle process;  // signalled once the child exits
  DWORD id = 0;
  bool reaped = false;
  int status = -1;
};

namespace {

// A kernel handle closed with its scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

constexpr DWORD kPipeBuffer = 64 * 1024;

// The program's one job: children are killed when its last handle closes,
// which is when this process ends, however it ends.
HANDLE children_job() {
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (!j) return static_cast<HANDLE>(nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(j);
      return static_cast<HANDLE>(nullptr);
    }
    return j;
  }();
  return job;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted when it holds a space, a tab or a quote, or is empty; backslashes
// doubled only where they precede a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A pipe whose one end (ours) is overlapped and not inheritable, the other
// (the child's) synchronous and inheritable. The name is unique to this
// process and call, and only its first instance may be created.
bool make_pipe(bool we_write, Handle& ours, Handle& theirs) {
  static std::atomic<unsigned long> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\relaydeck-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial.fetch_add(1)) + L"-" +
                            std::to_wstring(GetTickCount64());
  const DWORD access = (we_write ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                       FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  ours = Handle(
      CreateNamedPipeW(name.c_str(), access,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, kPipeBuffer, kPipeBuffer, 0, nullptr));
  if (!ours) return false;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  theirs = Handle(CreateFileW(name.c_str(),
                              we_write ? GENERIC_READ : GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                              &inherit, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(theirs);
}

Handle open_nul(bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                            nullptr));
}

// "NAME=value" entries as a Unicode environment block (double-NUL ended).
std::wstring environment_block(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const auto& e : entries) {
    if (e.empty()) continue;
    block += widen(e);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace

ChildProcess::ChildProcess(asio::any_io_executor ex)
    : in_(ex), out_(ex), err_(ex), os_(std::make_unique<Os>(ex)) {}

core::Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(
    asio::any_io_executor ex, const std::filesystem::path& exe,
    const std::vector<std::string>& args, Stderr err) {
  return spawn(std::move(ex), exe, args, Options{true, err, std::nullopt});
}

core::Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(
    asio::any_io_executor ex, const std::filesystem::path& exe,
    const std::vector<std::string>& args, const Options& options) {
  HANDLE job = children_job();
  if (!job) return core::fail("SPAWN");
  const bool piped = options.piped;
  const bool err_piped = piped && options.err == Stderr::piped;
  Handle in_ours, in_theirs, out_ours, out_theirs, err_ours, err_theirs;
  if (piped) {
    if (!make_pipe(true, in_ours, in_theirs) || !make_pipe(false, out_ours, out_theirs))
      return core::fail("SPAWN");
  } else {
    in_theirs = open_nul(false);
    out_theirs = open_nul(true);
    if (!in_theirs || !out_theirs) return core::fail("SPAWN");
  }
  if (err_piped) {
    if (!make_pipe(false, err_ours, err_theirs)) return core::fail("SPAWN");
  } else {
    err_theirs = open_nul(true);
    if (!err_theirs) return core::fail("SPAWN");
  }

  // Exactly these three handles reach the child.
  HANDLE inherited[3] = {in_theirs.get(), out_theirs.get(), err_theirs.get()};
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buffer(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return core::fail("SPAWN");
  struct AttrsEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrsEnd() { DeleteProcThreadAttributeList(a); }
  } attrs_end{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                 sizeof inherited, nullptr, nullptr))
    return core::fail("SPAWN");

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_theirs.get();
  startup.StartupInfo.hStdOutput = out_theirs.get();
  startup.StartupInfo.hStdError = err_theirs.get();
  startup.lpAttributeList = attrs;

  const std::wstring application = exe.wstring();
  std::wstring command_line;
  append_quoted(command_line, application);
  for (const auto& a : args) {
    command_line += L' ';
    append_quoted(command_line, widen(a));
  }
  std::wstring env;
  if (options.environment) env = environment_block(*options.environment);

  // Suspended until it is in the job, so not even its first instruction runs outside it.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      options.environment ? env.data() : nullptr, nullptr, &startup.StartupInfo,
                      &info))
    return core::fail("SPAWN");
  Handle thread(info.hThread);
  std::unique_ptr<ChildProcess> child(new ChildProcess(ex));
  child->os_->process.assign(info.hProcess);
  child->os_->id = info.dwProcessId;
  // From here on the destructor terminates and waits for the child.
  if (!AssignProcessToJobObject(job, info.hProcess)) return core::fail("SPAWN");
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return core::fail("SPAWN");

  boost::system::error_code ec;
  if (piped) {
    child->in_.assign(in_ours.release(), ec);
    if (!ec) child->out_.assign(out_ours.release(), ec);
  }
  if (!ec && err_piped) child->err_.assign(err_ours.release(), ec);
  if (ec) return core::fail("SPAWN");
  return child;
}

ChildProcess::~ChildProcess() {
  boost::system::error_code ignored;
  in_.close(ignored);
  out_.close(ignored);
  err_.close(ignored);
  if (os_->process.is_open()) {
    HANDLE h = os_->process.native_handle();
    if (!os_->reaped) {
      // Our handle keeps the process object, so its id cannot have been reused.
      TerminateProcess(h, 1);
      WaitForSingleObject(h, 5000);
      os_->reaped = true;
    }
    os_->process.close(ignored);
  }
}

void ChildProcess::close_in() {
  boost::system::error_code ignored;
  in_.close(ignored);
}

long ChildProcess::pid() const {
  return static_cast<long>(os_->id);
}

core::Task<int> ChildProcess::wait_exit() {
  if (os_->reaped) co_return os_->status;
  auto [ec] = co_await os_->process.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return -1;
  DWORD code = 0;
  if (!GetExitCodeProcess(os_->process.native_handle(), &code) || code == STILL_ACTIVE)
    co_return -1;
  os_->reaped = true;
  os_->status = static_cast<int>(code);
  co_return os_->status;
}

bool exited_with_success(int status) {
  return status == 0;
}

bool pipe_ended(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::broken_pipe;
}

}  // namespace core
