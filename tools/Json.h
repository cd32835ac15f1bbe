// The JSON documents of show, check and diff (their shapes are described in deviceinfo(1)).
#ifndef DEVICEINFO_JSON_H
#define DEVICEINFO_JSON_H

#include <string>
#include <vector>

#include "IniCheck.h"
#include "TableDiff.h"
#include "table/DeviceTable.h"

namespace tool {

// A JSON string: well-formed UTF-8 passes, quotes, backslashes, control bytes and the C1
// controls U+0080-U+009F are escaped, every other byte becomes \u00XX (the byte read as Latin-1).
std::string JsonString(const std::string& str);

// show --json: the devices vecIds (each in table) with their settings.
std::string ShowJson(const std::string& strFile, bool bLoaded, const dip::DeviceTable& table,
                     const std::vector<std::string>& vecIds);

// check --json: the counts and the findings shown.
std::string CheckJson(const std::string& strFile, bool bLoaded, size_t nErrors, size_t nWarnings,
                      size_t nIgnored, const std::vector<const CFinding*>& vecFindings);

// diff --json.
std::string DiffJson(const std::string& strA, bool bLoadedA, const std::string& strB, bool bLoadedB,
                     const std::vector<CChange>& vecChanges);

}  // namespace tool

#endif  // DEVICEINFO_JSON_H
