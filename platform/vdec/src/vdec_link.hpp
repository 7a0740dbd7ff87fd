#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "quil_dev_server.hpp"

namespace quil::emu::vdec {

// The decoder driver's link dispatch: a decoder channel offers a frame to the modules linked
// after it: by default through the card kernel's link table (the receivers registered there take
// the block, reading the frame from its meta slot). The switch `link=` stands in for them:
//   table the link table (the default)        none  no receiver linked
//   take  one receiver takes every frame
//   full  the receivers' queues are full      zero  answered, but no receiver took it
//   fail  the request fails
// The record (344 bytes) names the sender (module 8, group, channel) and carries the frame; the
// driver writes the success, failure and retry counts back.
class group_ids;

// The decoder's groups to the link table: the owner of a decoder end (module 8, group N) is the
// process that holds group id N; a dispatch names only a group its caller holds.
class link_dispatch {
public:
    explicit link_dispatch(group_ids& groups) : m_groups(groups) {}
    ~link_dispatch() { publish_owners(false); }
    link_dispatch(const link_dispatch&) = delete;
    link_dispatch& operator=(const link_dispatch&) = delete;
    // Registers (or withdraws) this driver's group owners with the link table.
    void publish_owners(bool on);
    static bool serves(unsigned long code);
    long ioctl(dev::caller& who, uint64_t arg);
    std::string set_mode(const std::string& value);
    void reset() { m_mode = table; }
    // "links=<taken> link_refused=<refused> ".
    std::string stats() const;

private:
    enum mode_t { table, none, take, full, zero, fail };
    group_ids& m_groups;
    std::atomic<int> m_mode{table};
    std::atomic<uint64_t> m_taken{0}, m_refused{0};
};

}  // namespace quil::emu::vdec
