#include "vtransport/transport.hpp"
