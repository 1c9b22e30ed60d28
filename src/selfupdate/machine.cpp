#include "selfupdate/machine.hpp"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace selfupdate {

namespace {

// The fields of an ELF header that say where a program can run.
struct Kind {
  unsigned cls = 0;   // ELFCLASS32 or ELFCLASS64
  unsigned data = 0;  // ELFDATA2LSB or ELFDATA2MSB
  unsigned type = 0;
  unsigned machine = 0;
};

unsigned u16(const std::uint8_t* p, unsigned data) {
  return data == ELFDATA2MSB ? unsigned(p[0]) << 8 | p[1] : unsigned(p[1]) << 8 | p[0];
}

// The kind of the ELF image at b; an empty reason when it is one.
std::string readKind(base::ByteView b, Kind& k) {
  if (b.size() < EI_NIDENT || std::memcmp(b.data(), ELFMAG, SELFMAG) != 0) return "not an ELF file";
  k.cls = b[EI_CLASS];
  k.data = b[EI_DATA];
  const std::size_t header = k.cls == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if ((k.cls != ELFCLASS32 && k.cls != ELFCLASS64) || (k.data != ELFDATA2LSB && k.data != ELFDATA2MSB))
    return "not an ELF file";
  if (b.size() < header) return "ELF header cut short";
  // e_type and e_machine follow the identification in both word sizes.
  k.type = u16(b.data() + EI_NIDENT, k.data);
  k.machine = u16(b.data() + EI_NIDENT + 2, k.data);
  return {};
}

// The kind of the program that runs now, read once.
const Kind* thisMachine() {
  static const std::optional<Kind> own = []() -> std::optional<Kind> {
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::uint8_t buf[sizeof(Elf64_Ehdr)];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    Kind k;
    if (n <= 0 || !readKind(base::ByteView(buf, std::size_t(n)), k).empty()) return std::nullopt;
    return k;
  }();
  return own ? &*own : nullptr;
}

int bits(unsigned cls) { return cls == ELFCLASS64 ? 64 : 32; }
const char* order(unsigned data) { return data == ELFDATA2MSB ? "big-endian" : "little-endian"; }

}  // namespace

base::Status programForThisMachine(base::ByteView program) {
  auto refuse = [](std::string why) {
    return base::fail(base::Code::Refused, "the update is not a program for this machine (" + why + ")");
  };
  const Kind* own = thisMachine();
  if (!own) return refuse("this machine's own program cannot be read");
  Kind k;
  if (auto why = readKind(program, k); !why.empty()) return refuse(why);
  if (k.cls != own->cls)
    return refuse(fmt::format("word size {}-bit, this machine {}-bit", bits(k.cls), bits(own->cls)));
  if (k.data != own->data)
    return refuse(fmt::format("byte order {}, this machine {}", order(k.data), order(own->data)));
  if (k.type != ET_EXEC && k.type != ET_DYN) return refuse(fmt::format("not an executable (ELF type {})", k.type));
  if (k.machine != own->machine)
    return refuse(fmt::format("built for machine {}, this machine is {}", k.machine, own->machine));
  return {};
}

}  // namespace selfupdate
