/*
 * Builds a throwaway desktop session out of child processes: a dbus-daemon with a generated
 * configuration and, on request, a keyring daemon that is unlocked through a pipe. start works
 * strictly in order, since the keyring can be spawned only once the bus answers and its address is
 * stored for the child environment. Readiness is found by polling, first for a connection and then
 * for the owner of the Secret Service name. Each child is recorded as it is spawned, so the
 * destructor can stop a complete session as well as one that failed halfway.
 */
#include "bus_session.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "eventually.hpp"

extern char** environ;

namespace vault_test {
namespace {

// Limits each single wait, at startup and again for each child in the destructor.
constexpr auto START_LIMIT = std::chrono::seconds(15);
// The keyring's login password; it only guards this throwaway keyring.
constexpr const char* KEYRING_PASSWORD = "relaydeck-test";

// Returns nullptr on failure and drops the error, because start calls this repeatedly while the
// daemon is still coming up. With the message bus flag GLib also performs the Hello call, so a
// connection means that the daemon really answers.
GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error) g_error_free(error);
  return bus;
}

// Closes explicitly before giving up the reference, so the connection does not linger until some
// later release.
void disconnect(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// Asks the bus daemon itself, which does not activate the named service. A failed call or one that
// exceeds 2000 ms counts as "no owner", so a polling caller simply tries again.
bool has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      &error);
  if (error) g_error_free(error);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

template <class Ready>
bool wait_until(Ready ready) {
  return test_support::eventually(ready, START_LIMIT, std::chrono::milliseconds(20));
}

}  // namespace

// The listed variables are filtered out before the new ones are added, since a duplicate would
// leave it to the child which one it sees. The two display variables get no replacement, so
// children cannot reach the user's screen.
std::vector<std::string> BusSession::child_environment() const {
  std::vector<std::string> env;
  // The "=" belongs to the prefix: "HOME=" matches HOME but leaves a variable such as HOMEPAGE
  // alone.
  const char* replaced[] = {"HOME=",           "XDG_DATA_HOME=",   "XDG_CONFIG_HOME=",
                            "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=",
                            "DISPLAY=",        "WAYLAND_DISPLAY="};
  for (char** e = environ; *e; ++e) {
    bool skip = false;
    for (const char* r : replaced) skip = skip || std::strncmp(*e, r, std::strlen(r)) == 0;
    if (!skip) env.emplace_back(*e);
  }
  env.push_back("HOME=" + dir_.sub("home"));
  env.push_back("XDG_DATA_HOME=" + dir_.sub("data"));
  env.push_back("XDG_CONFIG_HOME=" + dir_.sub("config"));
  env.push_back("XDG_CACHE_HOME=" + dir_.sub("cache"));
  env.push_back("XDG_RUNTIME_DIR=" + dir_.sub("run"));
  // Still empty while dbus-daemon itself is spawned; start sets it once the bus answers.
  if (!address_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
  return env;
}

// Returns the pid, or -1 when fork fails. A program that cannot be executed is not reported here:
// the child exits with 127 and the caller notices when its wait runs out.
pid_t BusSession::spawn(const std::vector<std::string>& argv, int stdin_fd) {
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> env = child_environment();
  // These arrays point into the strings of argv and env, which must stay unchanged until execve.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string log = dir_.sub("peers.log");
  // Append mode lets all children share one log without overwriting each other. Close-on-exec
  // drops this descriptor in the child, while the dup2 copies on 1 and 2 survive.
  int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died between fork and
    // prctl, the child has a new parent by now and must leave by itself.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(stdin_fd >= 0 ? stdin_fd : null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(log_fd);
  ::close(null_fd);
  // Kept in start order for the destructor. A -1 must not get in, because kill(-1) would signal
  // every process the user may signal.
  if (pid > 0) children_.push_back(pid);
  return pid;
}

// Each early return destroys s, which stops the children spawned so far and removes the directory.
// why is written without a check, so it must not be null.
std::unique_ptr<BusSession> BusSession::start(const Options& options, std::string* why) {
  std::unique_ptr<BusSession> s(new BusSession());
  if (s->dir_.path().empty()) {
    *why = "no temporary directory";
    return nullptr;
  }
  for (const char* d : {"home", "data", "config", "cache", "run", "services"})
    ::mkdir(s->dir_.sub(d).c_str(), 0700);

  const std::string socket = s->dir_.sub("run/bus");
  {
    std::ofstream conf(s->dir_.sub("bus.conf"));
    // The only service directory is the session's own, so no service installed on the host can be
    // activated here. The policy lets any client own any name, which the keyring needs to claim
    // its own.
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n"
         << "  <listen>unix:path=" << socket << "</listen>\n"
         << "  <auth>EXTERNAL</auth>\n"
         << "  <servicedir>" << s->dir_.sub("services") << "</servicedir>\n"
         << "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n</busconfig>\n";
  }
  // The service file makes the name activatable, while /bin/false exits at once without claiming
  // it.
  if (options.broken_secret_service) {
    std::ofstream service(s->dir_.sub("services/org.freedesktop.secrets.service"));
    service << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n";
  }

  if (s->spawn({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                "--config-file=" + s->dir_.sub("bus.conf")},
               -1) < 0) {
    *why = "dbus-daemon did not start";
    return nullptr;
  }
  const std::string address = "unix:path=" + socket;
  GDBusConnection* bus = nullptr;
  // The socket appears some time after the fork, so early attempts are expected to fail. The
  // successful connection stays open for the keyring check below.
  if (!wait_until([&] { return (bus = connect(address)) != nullptr; })) {
    *why = "the session bus did not answer (see " + s->dir_.sub("peers.log") + ")";
    return nullptr;
  }
  s->address_ = address;

  if (options.keyring) {
    int pipe_fds[2];
    // Close-on-exec matters for the write end: if the keyring daemon inherited it, its standard
    // input would never reach the end it waits for.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      disconnect(bus);
      *why = "no pipe";
      return nullptr;
    }
    pid_t keyring = s->spawn(
        {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        pipe_fds[0]);
    ::close(pipe_fds[0]);
    // --unlock reads the login password from standard input up to its end.
    ssize_t written = ::write(pipe_fds[1], KEYRING_PASSWORD, std::strlen(KEYRING_PASSWORD));
    ::close(pipe_fds[1]);
    if (keyring < 0 || written < 0 ||
        !wait_until([&] { return has_owner(bus, "org.freedesktop.secrets"); })) {
      disconnect(bus);
      *why = "gnome-keyring-daemon did not take org.freedesktop.secrets (see " +
             s->dir_.sub("peers.log") + ")";
      return nullptr;
    }
  }
  disconnect(bus);
  return s;
}

// Changes the whole process and is not undone by the destructor.
void BusSession::export_environment() const {
  ::setenv("HOME", dir_.sub("home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", dir_.sub("data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir_.sub("config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", dir_.sub("cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir_.sub("run").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
}

BusSession::~BusSession() {
  // Keyring first, then the bus it is on.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    ::kill(*it, SIGTERM);
    int status = 0;
    // waitpid gives 0 while the child still runs, so both a reaped child and an error end the
    // wait. Only a child that outlasts the limit gets SIGKILL.
    bool reaped = wait_until([&] { return ::waitpid(*it, &status, WNOHANG) != 0; });
    if (!reaped) {
      ::kill(*it, SIGKILL);
      ::waitpid(*it, &status, 0);
    }
  }
}

}  // namespace vault_test
