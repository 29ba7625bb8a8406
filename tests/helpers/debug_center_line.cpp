// Sends one log line, the text given, to the current user's log viewer, as the programs do.
//   debug_center_line TEXT
#include "common/DebugCenterRecord.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    JexDebugCenter::SendText("debug_center_line", "Probe", 1, argv[1]);
    return 0;
}
