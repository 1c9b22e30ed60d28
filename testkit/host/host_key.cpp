/*
 * Returns the build's key setting, or the fallback when none is defined.
 */
#include "testkit/host/host_key.hpp"

#ifndef VYR_BUILTIN_E2E_KEY
#define VYR_BUILTIN_E2E_KEY "738261"
#endif

namespace testkit {

std::string_view hostBuiltinKey() { return VYR_BUILTIN_E2E_KEY; }

}  // namespace testkit
