// The program's entry: it only hands over to the application.
#include "cmd/start/start.hpp"

int main() { return viewerapp::Run(); }
