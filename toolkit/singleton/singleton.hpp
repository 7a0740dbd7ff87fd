#pragma once

namespace quil {

// One instance of T per process, built on first use (thread-safe) and destroyed at exit.
// T derives from singleton<T> and befriends it when its constructor is private.
template <typename T>
class singleton {
public:
    static T& get_instance() {
        static T instance;
        return instance;
    }
    singleton(const singleton&) = delete;
    singleton& operator=(const singleton&) = delete;

protected:
    singleton() = default;
    ~singleton() = default;
};

}  // namespace quil
