/*
 * Turns an argument vector into option values by matching it against a table that the caller fills
 * first. The add functions append to m_options, parse() walks the arguments and marks the matching
 * entries as given, and the getters then read either the given value or the default. Values are
 * kept as text throughout; integers are checked when stored and converted again when read. parse()
 * stops at the first problem and leaves its text in m_error, so the getters are meant to be used
 * after it returned true.
 */
#include "cmdline.hpp"

#include <cerrno>
#include <cstdlib>

namespace utilities::cmdline {

void parser::add_string(const std::string& name, char short_name, const std::string& desc, bool required,
                        const std::string& def) {
    m_options.push_back({name, short_name, desc, kind::text, required, def, 0, 0, false, std::string()});
}

// The default is stored as text so that get_int() reads it the same way as a given value. It does
// not pass through set(), so it is not checked against low and high.
void parser::add_int(const std::string& name, char short_name, const std::string& desc, bool required, int64_t def,
                     int64_t low, int64_t high) {
    m_options.push_back({name, short_name, desc, kind::integer, required, std::to_string(def), low, high, false, std::string()});
}

void parser::add_flag(const std::string& name, char short_name, const std::string& desc) {
    m_options.push_back({name, short_name, desc, kind::flag, false, std::string(), 0, 0, false, std::string()});
}

// The pointer leads into m_options, so adding an option may invalidate it. With duplicate names
// the one added first wins.
const parser::option* parser::find(const std::string& name) const {
    for (const option& o : m_options)
        if (o.name == name) return &o;
    return nullptr;
}

parser::option* parser::find(const std::string& name) {
    for (option& o : m_options)
        if (o.name == name) return &o;
    return nullptr;
}

parser::option* parser::find_short(char c) {
    for (option& o : m_options)
        if (o.short_name != 0 && o.short_name == c) return &o;
    return nullptr;
}

bool parser::set(option& o, const std::string& value) {
    if (o.type == kind::integer) {
        // strtoll sets errno on overflow but does not clear it on success, so an old error would
        // otherwise reject a good number.
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(value.c_str(), &end, 10);
        // An empty text must be tested by itself, because there end already points at the
        // terminator. For "12x" end stops at the x, which refuses trailing characters.
        if (value.empty() || errno != 0 || *end != '\0' || v < o.low || v > o.high) {
            m_error = "option value is invalid: --" + o.name + "=" + value;
            return false;
        }
    }
    o.value = value;
    o.given = true;
    return true;
}

bool parser::parse(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr) {
        m_program = argv[0];
        const size_t slash = m_program.rfind('/');
        if (slash != std::string::npos) m_program = m_program.substr(slash + 1);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        option* o = nullptr;
        std::string value;
        bool has_value = false;
        // A bare "--" is too short for this branch and is looked up below as the short option '-'.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const size_t eq = arg.find('=');
            // For "--repeat=0" the sign is at index 8, so six characters from index 2 give
            // "repeat". "--name=" counts as having an empty value.
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            o = find(name);
            if (o == nullptr) {
                m_error = "undefined option: --" + name;
                return false;
            }
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                has_value = true;
            }
        } else if (arg.size() >= 2 && arg[0] == '-') {
            o = find_short(arg[1]);
            if (o == nullptr) {
                m_error = std::string("undefined short option: -") + arg[1];
                return false;
            }
            // The rest of the argument is the value, so "-r2" gives "2", and short flags cannot be
            // joined into one argument.
            if (arg.size() > 2) {
                value = arg.substr(2);
                has_value = true;
            }
        } else {
            m_error = "undefined option: " + arg;
            return false;
        }
        if (o->type == kind::flag) {
            if (has_value) {
                m_error = "option does not take a value: --" + o->name;
                return false;
            }
            o->given = true;
            continue;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                m_error = "option needs value: --" + o->name;
                return false;
            }
            // The next argument is taken as it stands, even with a leading dash, which lets "-5"
            // be a value.
            value = argv[++i];
        }
        if (!set(*o, value)) return false;
    }
    for (const option& o : m_options) {
        if (o.required && !o.given) {
            m_error = "need option: --" + o.name;
            return false;
        }
    }
    return true;
}

// True only for options on the command line; a default does not count.
bool parser::exist(const std::string& name) const {
    const option* o = find(name);
    return o != nullptr && o->given;
}

std::string parser::get_string(const std::string& name) const {
    const option* o = find(name);
    if (o == nullptr) return std::string();
    return o->given ? o->value : o->def;
}

int64_t parser::get_int(const std::string& name) const {
    const std::string v = get_string(name);
    return v.empty() ? 0 : std::strtoll(v.c_str(), nullptr, 10);
}

std::string parser::usage() const {
    std::string text = "usage: " + m_program;
    for (const option& o : m_options)
        if (o.required) text += " --" + o.name + "=" + (o.type == kind::integer ? "int" : "string");
    text += " [options] ... \noptions:\n";
    for (const option& o : m_options) {
        std::string line = "  ";
        line += o.short_name != 0 ? std::string("-") + o.short_name + ", " : std::string("    ");
        line += "--" + o.name;
        if (o.type != kind::flag) line += std::string(" ") + (o.type == kind::integer ? "int" : "string");
        if (line.size() < 30) line.append(30 - line.size(), ' ');
        line += " " + o.desc;
        if (o.type != kind::flag && !o.required) {
            line += " (" + std::string(o.type == kind::integer ? "int" : "string") + " [=" + o.def + "]";
            // The range is printed only when it differs from add_int()'s own default limits.
            if (o.type == kind::integer && (o.low != std::numeric_limits<int32_t>::min() ||
                                            o.high != std::numeric_limits<int32_t>::max()))
                line += " (" + std::to_string(o.low) + "-" + std::to_string(o.high) + ")";
            line += ")";
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace utilities::cmdline
