#pragma once
// The wording of the access ledger that the host component keeps (who was
// let onto this computer, when, for what and until when): a row's head
// line, its detail line and consent sentence, and the plain-text export of
// the whole ledger. Pure functions of a row and the time "now"; every text
// the host component sent passes the display-safe helper before it is
// used, and every fixed piece passes the translation lookup.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewerapp/home/keyrecords.hpp"

namespace viewerapp {

// "2026-03-07 14:05" in local time; empty for 0.
std::string accessWhen(std::int64_t unixSeconds);
// Name, id and ip of the party, those not empty, joined by " · "; "an
// unnamed viewer" when all three are empty.
std::string accessWho(const vyrAccessParty& party);

std::string accessKindLabel(std::string_view code);
std::string accessHowLabel(std::string_view code);
std::string accessPathLabel(std::string_view code);

// When, kind, who and (when known) the path, joined by " · ".
std::string accessHead(const vyrAccessRow& row);
// The detail line; "expired" is decided against now (Unix seconds).
std::string accessSub(const vyrAccessRow& row, std::int64_t now);

// What a grant opens, without the sentence's start and full stop;
// "nothing" when nothing is left.
std::string accessGrantScope(const std::vector<std::string>& caps, std::string_view folder);
// "I agree to allow … access to this computer (…) until …." and who
// consented, when known.
std::string accessConsentSentence(const vyrAccessRow& row);

// The whole ledger as plain text: a title line with the host's name and
// the time of now, a blank line, then per row its head and, indented by
// four spaces, its detail. Lines end with a single newline.
std::string accessExport(const std::vector<vyrAccessRow>& rows, std::string_view hostName, std::int64_t now);

}  // namespace viewerapp
