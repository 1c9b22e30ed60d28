#pragma once
// How the file views show a name: the one rule (shownName, shownPath) sits
// with the file records, since the session model writes names into the
// notes and prompts it composes by the same rule.
#include "viewerapp/files/shown_name.hpp"
