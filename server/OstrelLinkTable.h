#pragma once
// The local port table as a TCP link uses it. The link attaches it by the process's server name
// when it is made, and its timer tries again until the server has made the table; once attached
// it stays so for the link's life, with the port list and mode bits read at that attach. Other
// threads use the table only after IsAttached() has said true.
//
// The link's waits for the table mutex are bounded: a process that hangs while holding the
// table makes the link skip that pass (logged once per run under "IOServerLog") instead of
// stopping its scan and its peers' readers.
#include "server/OstrelPortTable.h"

#include <atomic>

class OstrelLinkTable {
public:
    OstrelLinkTable();
    // One attempt to attach by the server name; false while the name is empty or the table
    // absent. True at once when attached before. One thread at a time: the link's constructor,
    // then its timer.
    bool TryAttach();
    bool IsAttached() const { return attached_.load(std::memory_order_acquire); }
    ostrel::OstrelPortTable& Table() { return table_; }

private:
    ostrel::OstrelPortTable table_;
    std::atomic<bool> attached_{false};
};
