// Translations of what a transfer row, a move and the desktop's opener say
// when they are put together from counts and names: why a download failed,
// how far a move got, why a file was not opened. Kept apart from the session
// table, which holds the rest of the file panes and transfers.
// One row per English key; the columns are Macedonian, Swedish, Danish and
// Spanish. Placeholders and the spaces at either end of a key are part of it
// and stay in every translation.
#include <iterator>

#include "uitext/table.hpp"

namespace uitext::detail {
namespace {

// The rows are grouped by subject: failed downloads first, then moves, then the opener. The
// placeholders carry no position numbers, so where a key has two, each translation must keep them
// in the key's order: in the row about continuing, the first is the offered byte and the second
// the count already here, and swapping them would exchange the two figures without any error. A
// key is the entire string, including its long dash, so two messages that differ in one word, such
// as "announced" and "sent" in the incomplete downloads, each need a row of their own.
constexpr Row kRows[] = {
    {"the remote machine sent more than the %d bytes it announced for this file — the download was stopped",
     {"далечинската машина испрати повеќе од %d бајти колку што најави за оваа датотека — преземањето е запрено",
      "fjärrdatorn skickade mer än de %d byte den angav för den här filen — hämtningen stoppades",
      "fjernmaskinen sendte mere end de %d byte, den oplyste for denne fil — hentningen blev stoppet",
      "el equipo remoto envió más de los %d bytes que anunció para este archivo — la descarga se detuvo"}},
    {"the remote machine announced a size of %d bytes for this file, which no file has — nothing was downloaded",
     {"далечинската машина најави големина од %d бајти за оваа датотека, каква што нема ниедна датотека — ништо не е преземено",
      "fjärrdatorn angav storleken %d byte för den här filen, vilket ingen fil har — inget hämtades",
      "fjernmaskinen oplyste en størrelse på %d byte for denne fil, hvilket ingen fil har — intet blev hentet",
      "el equipo remoto anunció un tamaño de %d bytes para este archivo, que ningún archivo tiene — no se descargó nada"}},
    {"the remote machine offered to continue at byte %d, but %d bytes are here — start the transfer again",
     {"далечинската машина понуди да продолжи од бајт %d, но тука има %d бајти — започнете го преносот повторно",
      "fjärrdatorn erbjöd sig att fortsätta vid byte %d, men här finns %d byte — starta överföringen igen",
      "fjernmaskinen tilbød at fortsætte ved byte %d, men her er %d byte — start overførslen igen",
      "el equipo remoto ofreció continuar en el byte %d, pero aquí hay %d bytes — inicie la transferencia de nuevo"}},
    {"incomplete download: received %d bytes, the host announced %d",
     {"непотполно преземање: примени се %d бајти, домаќинот најави %d",
      "ofullständig hämtning: %d byte togs emot, värden angav %d",
      "ufuldstændig hentning: %d byte modtaget, værten oplyste %d",
      "descarga incompleta: se recibieron %d bytes, el anfitrión anunció %d"}},
    {"incomplete download: received %d bytes, the host sent %d",
     {"непотполно преземање: примени се %d бајти, домаќинот испрати %d",
      "ofullständig hämtning: %d byte togs emot, värden skickade %d",
      "ufuldstændig hentning: %d byte modtaget, værten sendte %d",
      "descarga incompleta: se recibieron %d bytes, el anfitrión envió %d"}},
    {"checksum mismatch: the file arrived corrupted (sha256 %s, host %s)",
     {"контролниот збир не се совпаѓа: датотеката пристигна оштетена (sha256 %s, домаќинот %s)",
      "kontrollsumman stämmer inte: filen kom fram skadad (sha256 %s, värden %s)",
      "kontrolsummen passer ikke: filen ankom beskadiget (sha256 %s, værten %s)",
      "la suma de comprobación no coincide: el archivo llegó dañado (sha256 %s, anfitrión %s)"}},
    {"the host refused this file: %s",
     {"домаќинот ја одби оваа датотека: %s",
      "värden tog inte emot den här filen: %s",
      "værten afviste denne fil: %s",
      "el anfitrión rechazó este archivo: %s"}},
    {"Moving %d item(s) — each original is deleted after its copy verifies.",
     {"Се преместуваат %d ставки — секој оригинал се брише откако неговата копија ќе се потврди.",
      "Flyttar %d objekt — varje original raderas när dess kopia har verifierats.",
      "Flytter %d element — hver original slettes, når dens kopi er verificeret.",
      "Moviendo %d elementos — cada original se elimina después de que su copia se verifique."}},
    {"Moved %d item(s).",
     {"Преместени се %d ставки.",
      "Flyttade %d objekt.",
      "Flyttede %d element.",
      "Se movieron %d elementos."}},
    {"Moved %s item(s) — what was added to or changed at the source while the move ran was not moved and stays there: %s.",
     {"Преместени се %s ставки — она што беше додадено или изменето во изворот додека траеше преместувањето не е преместено и останува таму: %s.",
      "Flyttade %s objekt — det som lades till eller ändrades vid källan medan flytten pågick flyttades inte och stannar där: %s.",
      "Flyttede %s element — det, der blev tilføjet eller ændret ved kilden, mens flytningen kørte, blev ikke flyttet og bliver der: %s.",
      "Se movieron %s elementos — lo que se añadió o cambió en el origen mientras duraba el traslado no se movió y permanece allí: %s."}},
    {"the desktop's opener failed (exit status %d)",
     {"отворачот на работната површина не успеа (излезен статус %d)",
      "skrivbordets öppnare misslyckades (slutstatus %d)",
      "skrivebordets åbner mislykkedes (afslutningsstatus %d)",
      "el abridor del escritorio falló (estado de salida %d)"}},
    {"the desktop's opener could not be started: %s",
     {"отворачот на работната површина не можеше да се стартува: %s",
      "skrivbordets öppnare kunde inte startas: %s",
      "skrivebordets åbner kunne ikke startes: %s",
      "no se pudo iniciar el abridor del escritorio: %s"}},
    {"it is neither a full path nor a web address",
     {"не е ниту целосна патека ниту веб-адреса",
      "det är varken en fullständig sökväg eller en webbadress",
      "det er hverken en fuld sti eller en webadresse",
      "no es ni una ruta completa ni una dirección web"}},
};

// Derived from kRows during compilation, so a new row can go next to its relatives and no index
// has to be kept by hand. The same order serves the uniqueness check below and the finished table.
constexpr auto kOrder = sortedOrder(kRows);
// Ties the table to a count kept apart from it: with the 13 rows here, adding or dropping one
// stops the build until kFilesRows is changed to match, so a row lost in an edit does not go
// unnoticed.
static_assert(std::size(kRows) == kFilesRows);
// Two rows with the same English key would leave it open which translation applies, so a repeated
// key stops the build. Only the keys are compared; equal translations under different keys are
// allowed.
static_assert(keysUnique(kRows, kOrder), "a key appears twice");

}  // namespace

// With constinit the table must be initialised at compile time, or the build fails. It is
// therefore complete before any dynamic initialiser runs, and static objects in other sources can
// use it whatever their order. The rows and their order have static storage, so they last as long
// as the table does.
constinit const Table filesTable{kRows, kOrder};

}  // namespace uitext::detail
