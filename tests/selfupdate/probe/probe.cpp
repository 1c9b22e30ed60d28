// Stands in for a new build of the program: records its arguments
// ("argv.out", each followed by a NUL byte) and the file descriptors it was
// started with ("fds.out", one number a line) in the folder it lives in,
// each written whole under a temporary name and then renamed.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool writeWhole(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 3;
  std::string dir(self, static_cast<std::size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));

  std::string fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (std::atoi(e->d_name) == own) continue;
      fds += std::string(e->d_name) + "\n";
    }
    closedir(d);
  }
  std::string args;
  for (int i = 1; i < argc; ++i) {
    args += argv[i];
    args += '\0';
  }
  if (!writeWhole(dir + "/fds.out", fds)) return 4;
  if (!writeWhole(dir + "/argv.out", args)) return 5;
  return 0;
}
