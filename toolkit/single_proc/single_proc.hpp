#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quil {

// Claims a System V shared-memory word (key `key`, 128 bytes, word 0: the owner's process id,
// 0 free) for this process, or ends the process: status `busy_status` with "<name> is already
// running, please try later." on standard output when a live process holds it, status 1 with a line on
// standard error when the segment cannot be obtained or is not private to this user. A recorded
// owner that has ended is taken over. The destructor releases the claim and removes the segment.
// Construct it before the process starts any thread.
//
// With scope `machine` the key is used as given: one owner on the machine (the daemon). With
// scope `user` each user has a key of its own, derived from the key and the effective user id
// (root's is the key itself), so that another user's instance never holds it for this one.
// A non-empty `instance` (what the process serves or talks to, a platform's run dir for one) is
// mixed into the key first: two instances are two owners. `busy_status` is the exit status of
// "already running".
class single_proc {
public:
    enum class scope { machine, user };

    single_proc(const char* name, int key, scope where = scope::machine, const std::string& instance = std::string(),
                int busy_status = 0);
    // The key of `uid` for a guard of scope `user` on `key`.
    static int user_key(int key, uid_t uid);
    // `key` with `instance` mixed in (the key itself for an empty one); never IPC_PRIVATE.
    static int instance_key(int key, const std::string& instance);
    ~single_proc();
    single_proc(const single_proc&) = delete;
    single_proc& operator=(const single_proc&) = delete;

private:
    int32_t m_shmid = -1;
    int32_t* m_addr;  // (int32_t*)-1 until attached
    bool m_owner = false;
};

}  // namespace quil
