#pragma once

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace Launcher::URLConfig {

// An ordered list of alternatives (base URLs) with a cursor. A download walks it with
// `advance` until one entry answers and then calls `reset`, which puts the list back into
// its registration order unless the first entry is the one still in use.
template <typename String>
class TFallbacks {
public:
    // Makes `entry` the one in use. An entry that was never registered is ignored. With
    // `resetFirst` the list first returns to its registration order.
    virtual void select(const String& entry, bool resetFirst) {
        if (entry.empty() || !contains(entry)) {
            return;
        }
        if (resetFirst) {
            reset();
        }
        if (entry == current) {
            return;
        }
        if (!current.empty()) {
            candidates.push_front(current);
        }
        current = entry;
        auto found = std::find(candidates.begin(), candidates.end(), entry);
        if (found != candidates.end()) {
            candidates.erase(found);
        }
    }

    // Registers `entry` once (empty entries are ignored) and optionally selects it.
    virtual void add(const String& entry, bool selectIt) {
        if (entry.empty()) {
            return;
        }
        if (!contains(entry)) {
            all.push_back(entry);
            candidates.push_back(entry);
        }
        if (selectIt) {
            select(entry, false);
        }
    }

    // Takes the next untried entry as `current`; false when none is left.
    bool advance() {
        while (!candidates.empty()) {
            current = candidates.front();
            candidates.pop_front();
            if (!current.empty()) {
                return true;
            }
        }
        return false;
    }

    // Back to registration order, unless the list is still in its starting state or only the
    // entry in use has been taken out of it.
    void reset() {
        const std::size_t taken = all.size() - candidates.size();
        if (taken == (current.empty() ? 0u : 1u)) {
            return;
        }
        candidates.assign(all.begin(), all.end());
        current.clear();
    }

    bool contains(const String& entry) const {
        return std::find(all.begin(), all.end(), entry) != all.end();
    }

    void clear() {
        current.clear();
        candidates.clear();
        all.clear();
    }

    // Entries not yet tried in the current pass, in trying order.
    std::deque<String> candidates;
    // The entry in use; empty when none is selected.
    String current;
    // Every registered entry, in registration order, without duplicates.
    std::vector<String> all;
};

}  // namespace Launcher::URLConfig
