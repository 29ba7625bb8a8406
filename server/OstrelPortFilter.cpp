/*
 * A mutex-guarded port set behind the filter, where serving none overrides the set. Every query
 * takes the same lock as Add, so each answer reflects one consistent state while another thread
 * adds.
 */
#include "server/OstrelPortFilter.h"

#include <iterator>

void OstrelPortFilter::Add(const std::vector<int>& ports) {
    std::lock_guard<std::mutex> guard(mutex_);
    ports_.insert(ports.begin(), ports.end());
}

void OstrelPortFilter::ServeNone() {
    std::lock_guard<std::mutex> guard(mutex_);
    none_ = true;
}

bool OstrelPortFilter::ServesNone() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return none_;
}

bool OstrelPortFilter::Empty() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return ports_.empty();
}

bool OstrelPortFilter::Contains(int port) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The none flag wins over an empty set, which would otherwise serve every port.
    return !none_ && (ports_.empty() || ports_.count(port) != 0);
}

bool OstrelPortFilter::ContainsBlock(int firstPort, int count) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (none_) return false;
    if (ports_.empty()) return true;
    // Checked after the empty set, so an empty set still answers true for count 0.
    if (count < 1) return false;
    // The set is ordered: the block is inside when its ports follow one another in it.
    auto it = ports_.find(firstPort);
    if (it == ports_.end()) return false;
    // Computed as long long so the last port cannot overflow int. For example, firstPort 10 and
    // count 3 need 10, 11 and 12 as consecutive elements from the found one.
    const long long last = static_cast<long long>(firstPort) + count - 1;
    for (long long port = firstPort; port <= last; ++port, ++it)
        if (it == ports_.end() || *it != port) return false;
    return true;
}
