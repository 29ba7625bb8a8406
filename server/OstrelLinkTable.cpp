/*
 * Attaches the link's port table by the server name, once it exists, and publishes that for other
 * threads.
 */
#include "server/OstrelLinkTable.h"

#include "config/GlobalServerName.h"

OstrelLinkTable::OstrelLinkTable() { table_.SetLockWait(ostrel::OstrelPortTable::kBoundedLockWaitMs, "IOServerLog"); }

bool OstrelLinkTable::TryAttach() {
    if (IsAttached()) return true;
    const std::string serverName = GlobalServerName;
    if (serverName.empty() || !table_.Attach(serverName)) return false;
    // Release pairs with the acquire in IsAttached().
    attached_.store(true, std::memory_order_release);
    return true;
}
