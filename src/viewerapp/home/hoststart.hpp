#pragma once
// The host component's program file on this computer and its start.
//
// The program is the one named by "VYR_HOST_BINARY" (an absolute path to
// an executable regular file), else the first executable of a short list
// in the folder of this program's own file. It is started in a session of
// its own with "-background", the environment of this process with
// "VYR_EMBEDDED_HOST=1" in place of any entry of that name, standard
// streams on /dev/null and no other descriptor of this process.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace viewerapp {

inline constexpr const char* kHostBinaryEnv = "VYR_HOST_BINARY";
inline constexpr const char* kEmbeddedHostEnv = "VYR_EMBEDDED_HOST";
inline constexpr const char* kHostMissing =
    "Host component is missing; reinstall the complete VYR desktop package";

// How long a started component may take to answer its first status read;
// past it the start counts as failed and says so.
inline constexpr std::chrono::seconds kStartPatience{30};
// Why a start failed while the component did not end: it did not answer in
// time, or another user's program holds the port it would listen on.
inline constexpr const char* kStartUnanswered = "Host component was started but did not answer.";
inline constexpr const char* kStartPortTaken =
    "Host component could not take its port: another user's program holds it.";

// The candidates looked for beside this program, in order.
std::vector<std::filesystem::path> hostBinaryCandidates();

// True when path names an existing regular file that this user may run.
bool vyrExecutable(const std::filesystem::path& path);

// The search with its inputs given: env is the variable's value (none when
// unset), selfDir the folder of this program's own file.
base::Result<std::filesystem::path> findHostBinary(const std::optional<std::string>& env,
                                                   const std::filesystem::path& selfDir);

// The search for this process: "VYR_HOST_BINARY" and the folder of
// /proc/self/exe. Fails with kHostMissing.
base::Result<std::filesystem::path> vyrHostBinary();

// Whether vyrHostBinary finds a file; decided on first use, then kept for
// the life of the process.
bool hostComponentPresent();

// The environment for the host component: env without any entry named
// VYR_EMBEDDED_HOST, then "VYR_EMBEDDED_HOST=1".
std::vector<std::string> hostEnvironment(const std::vector<std::string>& env);

// Starts the program with the single argument "-background" (see above).
// Gives the child's process ID; the caller reaps it. A start the system
// refuses fails with hostSpawnText of its reason (the system's own words go
// to the quiet log).
base::Result<pid_t> spawnHostComponent(const std::filesystem::path& program);

// Why the system would not start the component's program file, as the Home
// stores it (in English, like every note): one of these texts with the
// file's path, or the errno's name, in place of its %s; the pages look the
// text up and fill it in the language chosen (kHostSpawnFormats).
inline constexpr std::string_view kHostNotAProgram =
    "Host component could not be started: %s is not a program this computer can run.";
inline constexpr std::string_view kHostNotAllowed = "Host component could not be started: this user may not run %s.";
inline constexpr std::string_view kHostNotFoundToRun =
    "Host component could not be started: %s, or a program it needs to run, was not found.";
inline constexpr std::string_view kHostNoRoom =
    "Host component could not be started: the system has no room for another program just now.";
inline constexpr std::string_view kHostSpawnFailed = "Host component could not be started (error %s).";
// The texts of the list above that hold a %s.
inline constexpr std::string_view kHostSpawnFormats[] = {kHostNotAProgram, kHostNotAllowed, kHostNotFoundToRun,
                                                         kHostSpawnFailed};
// The text of a start of program that failed with err.
std::string hostSpawnText(int err, const std::filesystem::path& program);

// How a reaped child ended, as the Home stores it (in English, like every
// note): one of these texts with its number filled in, "Host component
// stopped before it answered (exit status 3)"; the pages look the text up
// with its number and fill it in the language chosen.
inline constexpr std::string_view kHostStoppedExit = "Host component stopped before it answered (exit status %d)";
inline constexpr std::string_view kHostStoppedSignal = "Host component stopped before it answered (signal %d)";
inline constexpr std::string_view kHostStoppedStatus = "Host component stopped before it answered (status %d)";
std::string hostExitText(int waitStatus);

// The sharing verdict the Home shows once the component is judged
// unreachable: the installed provider's verdict when there is one and its
// state is not "on", otherwise an empty verdict.
struct vyrShareVerdict;
vyrShareVerdict shareVerdictWhenUnreachable();
// Installs (or with an empty function removes) the process-wide provider;
// only a build that holds the host component has one.
void setShareVerdictProvider(std::function<vyrShareVerdict()> provider);

namespace testing {
// Forgets the answer of hostComponentPresent.
void forgetHostComponentPresent();
}  // namespace testing

}  // namespace viewerapp
