// An in-memory settings file read as the Win32 profile functions read one:
// "[section]" and "key=value" lines, names compared without case, the first
// entry wins, blanks around names and values dropped. Fuzz targets feed it
// any bytes and hand it to the readers of the package's portable code.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <strings.h>

#include <string>
#include <vector>

namespace pxfuzz {

class Profile {
public:
    Profile(const uint8_t* data, size_t size)
    {
        std::string section;
        bool inSection = false;
        size_t i = 0;
        while (i < size) {
            size_t end = i;
            while (end < size && data[end] != '\n' && data[end] != '\r') ++end;
            std::string line = Trim(std::string(reinterpret_cast<const char*>(data) + i, end - i));
            i = end + 1;
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                size_t close = line.find(']');
                section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
                inSection = true;
                continue;
            }
            size_t eq = line.find('=');
            if (!inSection || eq == std::string::npos) continue;
            entries_.push_back({section, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
        }
    }

    // GetPrivateProfileStringA: the value, or def when the key is missing.
    std::string Text(const char* section, const char* key, const char* def) const
    {
        for (const Entry& e : entries_)
            if (!strcasecmp(e.section.c_str(), section) && !strcasecmp(e.key.c_str(), key)) return e.value;
        return def;
    }

    // GetPrivateProfileIntA with default 0: blanks, a sign, decimal digits, wrapping at 32 bits.
    int Int(const char* section, const char* key) const
    {
        std::string t = Text(section, key, "0");
        size_t i = 0;
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
        uint32_t v = 0;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) v = v * 10 + uint32_t(t[i] - '0');
        return int(negative ? 0u - v : v);
    }

    // WritePrivateProfileStringA: replaces the entry or adds one.
    void Set(const char* section, const char* key, const char* value)
    {
        for (Entry& e : entries_)
            if (!strcasecmp(e.section.c_str(), section) && !strcasecmp(e.key.c_str(), key)) {
                e.value = value;
                return;
            }
        entries_.push_back({section, key, value});
    }

private:
    struct Entry {
        std::string section, key, value;
    };
    static std::string Trim(const std::string& s)
    {
        size_t a = s.find_first_not_of(" \t");
        if (a == std::string::npos) return "";
        return s.substr(a, s.find_last_not_of(" \t") - a + 1);
    }
    std::vector<Entry> entries_;
};

}  // namespace pxfuzz
