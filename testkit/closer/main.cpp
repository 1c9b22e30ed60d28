// vyr-closing-listener: a program that holds a port of loopback and takes
// every connection made to it and closes it at once, as a program that
// took the Host's port first might; with -never it takes none. Tests run
// it as another user (setpriv, or a child that changed its user) to see
// what the viewer makes of such a program. It never listens on anything
// but 127.0.0.1. Once it listens it writes its port and a newline to
// standard output, and then "taken" and a newline for every connection it
// took and closed, so a test can wait for what it checks; it runs until
// it is killed.
//
//   vyr-closing-listener [-port N] [-never]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a reader that went away ends nothing
  int port = 0;
  bool never = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "-never") == 0) never = true;
    else {
      std::fprintf(stderr, "usage: vyr-closing-listener [-port N] [-never]\n");
      return 2;
    }
  }
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
    std::perror("vyr-closing-listener: listen");
    return 1;
  }
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  std::printf("%d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  if (never)
    for (;;) ::pause();
  for (;;) {
    const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ::close(c);
    std::printf("taken\n");
    std::fflush(stdout);
  }
}
