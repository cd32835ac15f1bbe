// The differences between two loaded device tables, in table order.
#ifndef DEVICEINFO_TABLEDIFF_H
#define DEVICEINFO_TABLEDIFF_H

#include <string>
#include <vector>

#include "table/DeviceTable.h"

namespace tool {

struct CChange
{
    char cKind;     // '-' removed, '+' added, '~' changed
    bool bDevice;   // of a whole device, else of one setting
    std::string strId;
    std::string strKey;  // a setting's
    std::string strOld;  // a setting's value in A (removed, changed)
    std::string strNew;  // a setting's value in B (added, changed)
    const dip::DeviceRecord* pRecord;  // the settings of a device added or removed
};

// Devices removed and added, and within the devices of both, settings removed, added and
// changed: in the order of the ids, and within a device of the keys (byte order).
std::vector<CChange> CompareTables(const dip::DeviceTable& a, const dip::DeviceTable& b);

}  // namespace tool

#endif  // DEVICEINFO_TABLEDIFF_H
