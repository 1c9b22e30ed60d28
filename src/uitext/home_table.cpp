// Translations of what the Home says of its writes to the host component
// and of the program on the Host's port, the prompt of a window closed
// while changes are still on their way, and how a started host component
// ended. Kept apart from the main table, which holds the rest of the Home.
// One row per English key; the columns are Macedonian, Swedish, Danish and
// Spanish. Placeholders and the spaces at either end of a key are part of it
// and stay in every translation.
#include <iterator>

#include "uitext/table.hpp"

namespace uitext::detail {
namespace {

constexpr Row kRows[] = {
    {"Host component stopped before it answered (exit status %d)",
     {"Компонентата Host запре пред да одговори (излезен статус %d)",
      "Host-komponenten avslutades innan den svarade (slutstatus %d)",
      "Host-komponenten stoppede, før den svarede (afslutningsstatus %d)",
      "El componente Host se detuvo antes de responder (estado de salida %d)"}},
    {"Host component stopped before it answered (signal %d)",
     {"Компонентата Host запре пред да одговори (сигнал %d)",
      "Host-komponenten avslutades innan den svarade (signal %d)",
      "Host-komponenten stoppede, før den svarede (signal %d)",
      "El componente Host se detuvo antes de responder (señal %d)"}},
    {"Host component stopped before it answered (status %d)",
     {"Компонентата Host запре пред да одговори (статус %d)",
      "Host-komponenten avslutades innan den svarade (status %d)",
      "Host-komponenten stoppede, før den svarede (status %d)",
      "El componente Host se detuvo antes de responder (estado %d)"}},
};

constexpr auto kOrder = sortedOrder(kRows);
static_assert(std::size(kRows) == kHomeRows);
static_assert(keysUnique(kRows, kOrder), "a key appears twice");

}  // namespace

constinit const Table homeTable{kRows, kOrder};

}  // namespace uitext::detail
