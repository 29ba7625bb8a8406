#pragma once
// The stamp at the start of a log line: date, time and milliseconds in fixed forms (never the
// user's locale), as the three stamp settings choose, followed by two blanks; empty, without
// blanks, when neither the date nor the time is wanted.
#include "common/JexDateTime.h"

#include <string>

std::string LogLineStamp(const JexDateTime& time, bool logDate, bool logTime, bool logMSecs);
