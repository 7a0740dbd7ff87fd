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
// scope `user` each user has a key of its own, derived from the key, the effective user id and a
// secret of the user's (a random word in "<home>/.quil_guard_key", 0600, made on first use; the
// home from the password database, or QUIL_GUARD_DIR when set), so that another user can neither
// hold this user's guard with an instance of its own nor compute the key and take it first. A
// user without a home of its own (missing, or writable by others) is keyed without the secret.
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
    // The key a guard of this process takes for `key`, `where` and `instance`.
    static int guard_key(int key, scope where, const std::string& instance);
    // The secret of the effective user (0 when the user has no home of its own), made when absent.
    static uint64_t user_secret();
    ~single_proc();
    single_proc(const single_proc&) = delete;
    single_proc& operator=(const single_proc&) = delete;

private:
    int32_t m_shmid = -1;
    int32_t* m_addr;  // (int32_t*)-1 until attached
    bool m_owner = false;
};

}  // namespace quil
