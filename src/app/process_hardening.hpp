// Keeps the secrets in this process's memory (stream keys, passwords, tokens)
// out of core files and away from debuggers of the same user.
#pragma once

namespace app {

// Marks the process not dumpable (no ptrace attach by other processes of the
// user, /proc/<pid>/mem unreadable) and sets the core file limit to zero.
// On Windows: no crash dialog and no Windows Error Reporting dump (a crash
// ends the process at once), and DLLs never from the working directory.
// Best effort: a refusal leaves the process as it was.
void harden_process();

}  // namespace app
