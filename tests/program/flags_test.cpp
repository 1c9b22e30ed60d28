// The command line: every option, both dash forms, "=" and blank values,
// bool options bare and with values, the end of parsing, and bad values
// with their message and exit status 2.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "cmd/start/flags.hpp"

using namespace viewerapp;

namespace {

// One command line that must be accepted, with the options it must give. The two bools stand last
// and default to false, so only the rows for -resetwindow and -openfirewall spell them out.
struct okCase {
  std::vector<std::string> args;
  startOpts want;
  bool reset = false;
  bool firewall = false;
};

// Compares field by field with EXPECT, so one run reports every field that differs. A field added
// to startOpts is checked only once it has a line here too.
void expectSame(const startOpts& got, const startOpts& want) {
  EXPECT_EQ(got.host, want.host);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.view, want.view);
  EXPECT_EQ(got.e2eKey, want.e2eKey);
  EXPECT_EQ(got.autoConnect, want.autoConnect);
  EXPECT_EQ(got.vyr, want.vyr);
}

// Builds the expected options of a row. The defaults are what an empty command line must give, so
// a row names its arguments only up to the last one that differs.
startOpts O(std::string host = "", int port = 0, bool view = false, std::string e2e = "", bool connect = false,
            bool vyr = false) {
  startOpts o;
  o.host = std::move(host);
  o.port = port;
  o.view = view;
  o.e2eKey = std::move(e2e);
  o.autoConnect = connect;
  o.vyr = vyr;
  return o;
}

}  // namespace

TEST(StartFlags, GoodCommandLines) {
  // A port of 0 equals no port given, so "-port=0" expects plain O(). In "-e2e=a=b" only the first
  // "=" splits name from value, which leaves "a=b" as the key.
  const okCase cases[] = {
      {{}, O()},
      {{"-host", "10.0.0.7"}, O("10.0.0.7")},
      {{"--host=10.0.0.7:9200"}, O("10.0.0.7:9200")},
      {{"-host", "123 456 7890"}, O("123 456 7890")},
      {{"-host", "   "}, O("   ")},
      {{"-host", "[::1]:9150", "-port", "9151"}, O("[::1]:9150", 9151)},
      {{"-host", "fe80::1%eth0"}, O("fe80::1%eth0")},
      {{"-host", "ws://desk.example:9150"}, O("ws://desk.example:9150")},
      {{"-port=0"}, O()},
      {{"-port", "65535"}, O("", 65535)},
      {{"-port", "+80"}, O("", 80)},
      {{"-view"}, O("", 0, true)},
      {{"-view=false"}, O()},
      {{"--view=1", "-connect=T"}, O("", 0, true, "", true)},
      {{"-e2e", "ABCD-EFGH-JKLM-NPQR"}, O("", 0, false, "ABCD-EFGH-JKLM-NPQR")},
      {{"-e2e=a=b"}, O("", 0, false, "a=b")},
      {{"-connect"}, O("", 0, false, "", true)},
      {{"-vyr"}, O("", 0, false, "", false, true)},
      {{"-resetwindow"}, O(), true},
      {{"-openfirewall"}, O(), false, true},
      // Parsing ends at the first argument that is no option, and at "--".
      {{"-view", "extra", "-port", "nonsense"}, O("", 0, true)},
      {{"-connect", "--", "-bogus"}, O("", 0, false, "", true)},
      {{"-", "-bogus"}, O()},
      // A bool option bare does not take the next argument as its value.
      {{"-view", "false", "-port", "1"}, O("", 0, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = parseStartFlags(c.args);
    // A set exitStatus means the program should end instead of starting. ASSERT leaves the whole
    // test here, so later rows do not run after a rejected one.
    ASSERT_FALSE(r.exitStatus) << r.message;
    expectSame(r.opts, c.want);
    EXPECT_EQ(r.resetWindow, c.reset);
    EXPECT_EQ(r.openFirewall, c.firewall);
  }
}

TEST(StartFlags, BadCommandLinesEndWithStatusTwoAndSayWhy) {
  // The text in says need only occur somewhere in the message: some rows give the problem in full,
  // others just its reason. The twenty-digit port must count as out of range, not as something
  // that is no number.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: not a number"},
      {{"-port", "65536"}, "invalid value \"65536\" for flag -port: port out of range (0 to 65535)"},
      {{"-port=-1"}, "port out of range"},
      {{"-port", "99999999999999999999"}, "port out of range"},
      {{"-port", ""}, "not a number"},
      {{"-port", "9150x"}, "not a number"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-host"}, "flag needs an argument: -host"},
      {{"-host", "a b"}, "invalid value \"a b\" for flag -host: not a computer ID or an address"},
      {{"-host", "12345"}, "not a computer ID or an address"},
      {{"-host", "desk/../x"}, "not a computer ID or an address"},
      {{"-host", "user@desk"}, "not a computer ID or an address"},
      {{"-host", "desk\n-evil"}, "invalid value \"desk\\x0a-evil\""},
      {{"-host", "desk:0"}, "the port must be a number from 1 to 65535"},
      {{"-host", "desk:70000"}, "the port must be a number from 1 to 65535"},
      {{"-host", "[::1]:x"}, "the port must be a number from 1 to 65535"},
      {{"-host", "[zz::1]"}, "not a computer ID or an address"},
      {{"-host", "ws://"}, "not a computer ID or an address"},
      {{"-view=maybe"}, "invalid boolean value \"maybe\" for -view: parse error"},
      {{"-nosuch"}, "flag provided but not defined: -nosuch"},
      {{"---view"}, "bad flag syntax: ---view"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = parseStartFlags(c.args, "vyr-viewer");
    // Must stay an ASSERT, since the next line dereferences the status.
    ASSERT_TRUE(r.exitStatus);
    EXPECT_EQ(*r.exitStatus, 2);
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    // The usage text follows the problem.
    EXPECT_NE(r.message.find("Usage of vyr-viewer:"), std::string::npos);
    // The first line break must be the one right before the usage, so the problem takes exactly
    // one line. The host "desk\n-evil" depends on this: its line break has to appear as the four
    // characters \x0a.
    EXPECT_EQ(r.message.find('\n'), r.message.find("\nUsage of"));
  }
}

TEST(StartFlags, HelpPrintsTheUsageOfEveryOptionAndEndsWithZero) {
  for (const char* h : {"-h", "-help", "--help"}) {
    // Help must win in the middle of a line: -view before it is accepted, and -nosuch after it is
    // never reached, or the status would be 2.
    auto r = parseStartFlags({"-view", h, "-nosuch"});
    ASSERT_TRUE(r.exitStatus);
    EXPECT_EQ(*r.exitStatus, 0);
    EXPECT_EQ(r.message, startUsage());
  }
  const std::string u = startUsage("vyr-viewer");
  // Each entry is a piece of the usage text, with the option on one line and its description on
  // the next after four spaces and a tab. For -openfirewall only the option's line is checked.
  for (const char* line : {"  -host string\n    \thost address to connect to (default: last used, else 127.0.0.1)\n",
                           "  -port int\n    \thost port (default: last used, else 9150)\n",
                           "  -view\n    \tview-only (no control/input rights)\n",
                           "  -e2e string\n    \tend-to-end key for this host (used by the unified VYR launcher)\n",
                           "  -connect\n    \tconnect immediately after opening (used by the unified VYR launcher)\n",
                           "  -resetwindow\n    \tforget the remembered window size and open full screen\n",
                           "  -vyr\n    \topen the combined VYR Home and in-window Viewer\n", "  -openfirewall\n"})
    EXPECT_NE(u.find(line), std::string::npos) << line;
}

// What every local user can read of a running program's command line
// (/proc/<pid>/cmdline) no longer holds the end-to-end key once it was
// parsed; the other arguments stay, in their order.
TEST(CommandLineKey, IsGoneFromWhatOtherUsersCanRead) {
  // shown is what must remain after the program's own name. The last row has no key and must come
  // through unchanged.
  struct Case {
    std::vector<std::string> args, shown;
  } cases[] = {
      {{"-host", "10.1.2.3", "-e2e", "S3CRET-K3Y-0001", "-connect"}, {"-host", "10.1.2.3", "-connect"}},
      {{"--e2e=S3CRET-K3Y-0002", "-view"}, {"-view"}},
      {{"-view"}, {"-view"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the test's pipe ends; the copies made by dup2
    // as its 0 and 1 stay open. A child holding its own in[1] would never see its input end.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<std::string> words = {ARGS_PROBE};
    words.insert(words.end(), c.args.begin(), c.args.end());
    // These pointers lead into the strings of words, which must not change or go away before the
    // spawn. The null pointer ends the list.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, ARGS_PROBE, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // Reads up to the line break, or to the end of the pipe if the child dies early, in which case
    // the comparison below fails instead of the test hanging.
    std::string said;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') said.push_back(ch);
    EXPECT_EQ(said, "parsed");
    // Read while in[1] is still open and before the child is waited for, because an ended process
    // has no command line left to read.
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(f)), {});
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(cmdline.find("S3CRET"), std::string::npos) << ::testing::PrintToString(cmdline);
    // The option's name must go as well as its value.
    EXPECT_EQ(cmdline.find("e2e"), std::string::npos) << ::testing::PrintToString(cmdline);
    // The arguments left, then nothing but NUL bytes.
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < cmdline.size()) {
      // Without a closing NUL, find gives npos and min cuts it to the size. For "p\0-view\0\0" the
      // pieces are "p", "-view" and an empty one, which the loop below drops.
      const std::size_t end = std::min(cmdline.size(), cmdline.find('\0', at));
      args.push_back(cmdline.substr(at, end - at));
      at = end + 1;
    }
    while (!args.empty() && args.back().empty()) args.pop_back();
    // Guards args[0] and begin() + 1 below.
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], ARGS_PROBE);
    // Only trailing empty pieces were dropped, so a gap left where the key stood would fail here.
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), c.shown);
  }
}
