#pragma once

// The card's link table and pool file as the end-to-end cases check them after each case.

#include <sstream>
#include <string>
#include <vector>

#include "quil_rt_api.h"

namespace lite_e2e {

// The text of a card file, read by a shell command on the card.
inline std::string card_text(const std::string& path) {
    const char* out = nullptr;
    const std::string cmd = "cat " + path;
    if (quilrtControlExecuteShellCmd(cmd.c_str(), nullptr, 0, &out, 30000) != 0 || !out)
        return "<" + path + " not read>";
    return out;
}

// The link lines of the card's link table.
inline std::string card_links() {
    std::string links;
    const std::string text = card_text("/proc/zv_proc/link_table");
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.find(") -> (") != std::string::npos)
            links += line + "\n";
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return links;
}

// One row of the card's pool file.
struct pool_row {
    int id = -1;
    long long blk_size = 0, blk_cnt = -1, free_cnt = -1;
};

// The rows of the card's pool file; false when a row could not be read.
inline bool pool_rows(const std::string& text, std::vector<pool_row>* rows) {
    if (text.compare(0, 1, "<") == 0)
        return false;
    const std::string head = "PoolId\tIsComm";
    size_t at = 0;
    while ((at = text.find(head, at)) != std::string::npos) {
        const size_t row = text.find('\n', at);
        if (row == std::string::npos)
            break;
        at = row + 1;
        // id comm cache partition phys meta blksize blkcnt freecnt ...
        std::istringstream in(text.substr(at, text.find('\n', at) - at));
        pool_row r;
        int comm = 0, cache = 0;
        std::string partition, phys;
        long long meta = 0;
        if (!(in >> r.id >> comm >> cache >> partition >> phys >> meta >> r.blk_size >> r.blk_cnt >> r.free_cnt))
            return false;
        rows->push_back(r);
    }
    return true;
}

// The pools of the card's pool file whose free count is below their block count, one line each
// ("pool 3: 2 of 4 free"); empty when every block is free (or no pool is left). A file that
// could not be read is reported as such.
inline std::string held_pools(const std::string& text) {
    std::vector<pool_row> rows;
    if (!pool_rows(text, &rows))
        return "unreadable pool file:\n" + text + "\n";
    std::string held;
    for (const pool_row& r : rows)
        if (r.free_cnt != r.blk_cnt)
            held += "pool " + std::to_string(r.id) + ": " + std::to_string(r.free_cnt) + " of " +
                    std::to_string(r.blk_cnt) + " free\n";
    return held;
}

}  // namespace lite_e2e
