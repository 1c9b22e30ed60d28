#pragma once
// The portal account as the Home shows it: the record read from a portal
// reply, the text of the signed-in account row, and the computer's name sent
// with a sign-in. The sign-in, sign-out and the check of a stored key are
// operations of vyrHomeState (vyr_account.cpp).
#include <string>

#include "base/json.hpp"
#include "viewerapp/home/homeprefs.hpp"

namespace viewerapp {

// The messages of the account row.
inline constexpr const char* kAcctWrongLogin = "Wrong e-mail or password.";
inline constexpr const char* kAcctTooMany = "Too many attempts — wait fifteen minutes.";
inline constexpr const char* kAcctUnavailable = "The account service is not available right now.";
inline constexpr const char* kAcctRevoked = "Signed out — this viewer's key was revoked in the portal.";
// "Could not reach " + host + "."
std::string acctUnreachable(const std::string& host);

// Company and e-mail of the reply's "account" object (both empty without
// one); the key is left empty.
vyrAccount accountFrom(const base::Json& reply);

// The signed-in row's status line: the account's company.
std::string accountLine(const vyrAccount& a);

// This computer's host name as the system reports it; empty when none.
std::string deviceName();

}  // namespace viewerapp
