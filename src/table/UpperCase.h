// The upper-casing of device ids.
#ifndef DEVICEINFOPARSER_UPPERCASE_H
#define DEVICEINFOPARSER_UPPERCASE_H

#include <string>

namespace dip {

// ASCII a-z become A-Z; every other byte, 128 and above included, stays. Device ids, the table's
// keys, are upper case by this rule.
inline void UpperCaseAscii(std::string& str)
{
    for (char& c : str)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace dip

#endif  // DEVICEINFOPARSER_UPPERCASE_H
