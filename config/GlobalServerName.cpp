/*
 * Defines the process-wide server name, empty until a configuration read sets it.
 */
#include "config/GlobalServerName.h"

std::string GlobalServerName;
