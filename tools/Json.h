// JSON text for the tool's machine-readable outputs.
#ifndef DEVICEINFO_JSON_H
#define DEVICEINFO_JSON_H

#include <string>

namespace tool {

// A JSON string: well-formed UTF-8 passes, quotes, backslashes and control bytes are escaped,
// every other byte becomes \u00XX (the byte read as Latin-1).
std::string JsonString(const std::string& str);

inline std::string JsonBool(bool b)
{
    return b ? "true" : "false";
}

}  // namespace tool

#endif  // DEVICEINFO_JSON_H
