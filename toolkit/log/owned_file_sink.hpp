#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace quil {

// A size-rotating log file ("name.ext", then "name.1.ext" .. "name.<files>.ext") that only this
// process's user can reach: the missing folders of the path are created 0700, the file's folder
// must be a real folder owned by the effective user and writable by no one else (or a sticky
// folder of this user or of root, such as /tmp, where only a file's owner may rename or remove
// the file), and the file is
// opened below that folder without following a symbolic link and must be a regular file of the
// same user. Every later open and rename goes through the one folder descriptor taken at creation.
class owned_file_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Null, with the reason in `reason`, when the path is refused or cannot be opened.
    static std::shared_ptr<owned_file_sink> create(const std::string& path, std::size_t max_size,
                                                   std::size_t max_files, std::string& reason);
    ~owned_file_sink() override;
    owned_file_sink(const owned_file_sink&) = delete;
    owned_file_sink& operator=(const owned_file_sink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}  // every line is written with write(2)

private:
    owned_file_sink(int dir_fd, std::string name, std::size_t max_size, std::size_t max_files);
    bool open_file(bool truncate, std::string& reason);
    std::string rotated_name(std::size_t index) const;
    void rotate();

    int m_dir_fd;            // the checked folder
    int m_fd = -1;           // the current file
    std::string m_name;      // the file's name in the folder
    std::size_t m_max_size;  // bytes per file (0: no rotation)
    std::size_t m_max_files; // rotated files kept beside the current one
    std::size_t m_size = 0;  // bytes in the current file
};

}  // namespace quil
