#pragma once
// Why whose a loopback connection is cannot be told on this system, in the
// user's words: the Home says it of the program on the Host's port, the
// tunnel section of the connections it refused. The English texts are the
// keys of the translation tables.
#include <string>
#include <string_view>

#include "net/peer_uid.hpp"

namespace viewerapp {

// Each %s is the errno's name.
inline constexpr std::string_view kCheckDenied =
    "this system does not let VYR ask whose a connection is (error %s: its socket diagnostics are blocked here, as "
    "in some containers and services).";
inline constexpr std::string_view kCheckMissing =
    "this system's kernel cannot say whose a connection is (error %s: its TCP socket diagnostics, inet_diag and "
    "tcp_diag, are not loaded).";
inline constexpr std::string_view kCheckFailed =
    "this system's kernel did not answer VYR's question whose a connection is (error %s).";

// The key of the reason for a question that failed with err.
std::string_view checkFaultKey(int err);
// The reason in the current language, the errno's name filled in.
std::string checkFaultText(int err);
// The same in English, for the logs.
std::string checkFaultEnglish(int err);

}  // namespace viewerapp
