// A small command-line parser: options with a long name, an optional short form, a value type
// (text, integer or none), a required flag, a default and an inclusive range.
//
//   --name=value  --name value  -n value  -nvalue  --flag
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace utilities::cmdline {

class parser {
public:
    void add_string(const std::string& name, char short_name, const std::string& desc, bool required,
                    const std::string& def = std::string());
    void add_int(const std::string& name, char short_name, const std::string& desc, bool required, int64_t def,
                 int64_t low = std::numeric_limits<int32_t>::min(), int64_t high = std::numeric_limits<int32_t>::max());
    void add_flag(const std::string& name, char short_name, const std::string& desc);
    bool has_option(const std::string& name) const { return find(name) != nullptr; }

    // False on the first error, whose text error() gives.
    bool parse(int argc, char** argv);
    bool exist(const std::string& name) const;
    std::string get_string(const std::string& name) const;
    int64_t get_int(const std::string& name) const;
    const std::string& error() const { return m_error; }
    std::string usage() const;

private:
    enum class kind { text, integer, flag };
    struct option {
        std::string name;
        char short_name;
        std::string desc;
        kind type;
        bool required;
        std::string def;
        int64_t low, high;
        bool given = false;
        std::string value;
    };
    const option* find(const std::string& name) const;
    option* find(const std::string& name);
    option* find_short(char c);
    bool set(option& o, const std::string& value);

    std::vector<option> m_options;
    std::string m_program = "program";
    std::string m_error;
};

}  // namespace utilities::cmdline
