#pragma once
// The ports a TCP link serves: a set of port numbers that only grows, where an empty set serves
// every port, unless the filter was told to serve none (a sub-server whose channels leave no
// port of the table). Any thread may ask while another adds.
#include <mutex>
#include <set>
#include <vector>

class OstrelPortFilter {
public:
    // Adds each number; numbers already present are skipped.
    void Add(const std::vector<int>& ports);
    // From now on no port is served, whatever is added.
    void ServeNone();
    bool ServesNone() const;
    bool Empty() const;
    // True for a port in the set, and for every port while the set is empty.
    bool Contains(int port) const;
    // The same for every port from firstPort to firstPort + count - 1 (count >= 1).
    bool ContainsBlock(int firstPort, int count) const;
    // Calls visit(port, value) for every entry of the map whose port the filter serves, in the
    // map's order, without copying it.
    template <class Map, class Visit>
    void ForEachKept(const Map& values, Visit&& visit) const {
        std::lock_guard<std::mutex> guard(mutex_);
        if (none_) return;
        for (const auto& entry : values)
            if (ports_.empty() || ports_.count(entry.first) != 0) visit(entry.first, entry.second);
    }
    // Keeps the entries of the map whose port the filter serves.
    template <class Map>
    Map Keep(const Map& values) const {
        std::lock_guard<std::mutex> guard(mutex_);
        if (none_) return Map();
        if (ports_.empty()) return values;
        Map kept;
        for (const auto& entry : values)
            if (ports_.count(entry.first) != 0) kept.insert(kept.end(), entry);
        return kept;
    }

private:
    mutable std::mutex mutex_;
    std::set<int> ports_;
    bool none_ = false;
};
