// What the built programs reserve on every thread's stack. The C library
// places the static thread-local block at the top of each new thread's
// stack; the sound device's thread gets only 64 KiB, so a large
// thread-local array anywhere in the program leaves it too little stack,
// or no thread at all ("Couldn't create audio thread").
#include <elf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kMostStaticTls = 16 * 1024;

// The memory size of the program's TLS segment; nullopt-like -1 when the
// file is not a 64-bit ELF image.
std::int64_t staticTlsSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) return -1;
  if (std::string(reinterpret_cast<const char*>(eh.e_ident), 4) != ELFMAG || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return -1;
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  in.seekg(std::streamoff(eh.e_phoff));
  if (!in.read(reinterpret_cast<char*>(ph.data()), std::streamsize(ph.size() * sizeof(Elf64_Phdr)))) return -1;
  for (const auto& p : ph)
    if (p.p_type == PT_TLS) return std::int64_t(p.p_memsz);
  return 0;
}

TEST(ProgramImage, ThreadLocalDataLeavesEveryThreadItsStack) {
  for (const char* path : {VIEWER, DEMO_HOST}) {
    const auto tls = staticTlsSize(path);
    ASSERT_GE(tls, 0) << path << " is not an ELF image";
    EXPECT_LE(std::uint64_t(tls), kMostStaticTls)
        << path << " reserves " << tls << " bytes of thread-local data on every thread's stack";
  }
}

}  // namespace
