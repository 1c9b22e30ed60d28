/*
 * Turns the errno of a failed ownership question into a sentence: one function picks the text by
 * fault class, and the other two fill in the errno's name, translated or in English.
 */
#include "viewerapp/links/owner_words.hpp"

#include "uitext/uitext.hpp"

namespace viewerapp {

std::string_view checkFaultKey(int err) {
  switch (net::checkFaultOf(err)) {
    case net::checkFault::denied: return kCheckDenied;
    case net::checkFault::missing: return kCheckMissing;
    case net::checkFault::failed: break;
  }
  return kCheckFailed;
}

std::string checkFaultText(int err) {
  const std::string name = net::errnoName(err);
  return uitext::FillTexts(uitext::T(checkFaultKey(err)), {name});
}

std::string checkFaultEnglish(int err) {
  const std::string name = net::errnoName(err);
  return uitext::FillTexts(checkFaultKey(err), {name});
}

}  // namespace viewerapp
