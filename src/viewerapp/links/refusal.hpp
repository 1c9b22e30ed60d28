#pragma once
// The texts a failed attempt shows: why the relay could not reach a host,
// and why a dial failed.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "relay/candidates.hpp"

namespace viewerapp {

// Why a host is not reachable by its number: the relay did not answer (err
// set), or it answered that the host is not online. The ID is written in
// groups of three, three and four when it is ten digits. Never empty.
std::string relayRefusalText(std::string_view id, const relay::Candidates* cands, const base::Error* err);

// The text of a failed dial: for a remote ID the error's own text; for an
// address, what the error says about it ("… answered, but nothing is
// listening …", "… did not answer …"), else the error's own text.
std::string dialFailureText(std::string_view host, int port, bool isID, const base::Error& err);

}  // namespace viewerapp
