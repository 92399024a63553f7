#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace _Util {

// Process-wide single instance of T, created on first use (thread-safe one-time
// initialisation) and destroyed by the static destructors at exit. T derives from
// TSingletone<T>; a T with a non-public constructor names TSingletone<T> as a friend.
template <typename T>
class TSingletone {
public:
    static T& getInstance() {
        static T instance;
        return instance;
    }

    TSingletone(const TSingletone&) = delete;
    TSingletone& operator=(const TSingletone&) = delete;

protected:
    TSingletone() = default;
    ~TSingletone() = default;
};

// Process-wide registry of one T per key, each created from its key the first time it is
// asked for and kept until exit. T is constructible from K; K{} names the shared empty
// instance handed out when a new entry cannot be stored. T's constructor must not ask the
// registry for another key (the registry lock is held while it runs).
template <typename K, typename T>
class TKeyInstance {
public:
    static T& getInstance(K key) {
        Registry& registry = registryInstance();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto found = registry.entries.find(key);
        if (found != registry.entries.end()) {
            return *found->second;
        }
        try {
            auto created = std::unique_ptr<T>(new T(key));
            T& result = *created;
            registry.entries.emplace(key, std::move(created));
            return result;
        } catch (const std::bad_alloc&) {
            return emptyInstance();
        }
    }

    // The instance of K{}: every field empty. Not part of the keyed entries.
    static T& emptyInstance() {
        static T empty{K{}};
        return empty;
    }

    TKeyInstance(const TKeyInstance&) = delete;
    TKeyInstance& operator=(const TKeyInstance&) = delete;

protected:
    TKeyInstance() = default;
    ~TKeyInstance() = default;

private:
    struct Registry {
        std::mutex mutex;
        std::unordered_map<K, std::unique_ptr<T>> entries;
    };

    static Registry& registryInstance() {
        static Registry registry;
        return registry;
    }
};

}  // namespace _Util
