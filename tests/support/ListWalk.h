// The walk over the profile functions' two lists that the library's one-pass load is held to.
#ifndef DEVICEINFOPARSER_TESTS_LISTWALK_H
#define DEVICEINFOPARSER_TESTS_LISTWALK_H

#include "profile/ProfileLists.h"
#include "table/DeviceLoader.h"
#include "table/DeviceTable.h"

namespace dip {
class ISystemCodePage;
}

namespace testsupport {

// Loads what the lists deliver into table as the profile functions' lists are walked: the name
// list, then each listed name's line list, each read into its zero-filled 2048-byte buffer and
// asked again with two bytes more where it may be cut; answers the load's answer, and tells
// pObserver the findings with the lines the lists give (the system's lists give none), the lines
// before the first header (the read of the empty name), each listed name (bRead: no earlier listed
// name equals it, compared in pCodePage, nullptr: a single-byte one) and the lines split under it.
bool LoadDeviceTableFromLists(dip::IProfileLists& lists, dip::DeviceTable& table,
                              dip::ILoadObserver* pObserver = nullptr,
                              const dip::ISystemCodePage* pCodePage = nullptr);

}  // namespace testsupport

#endif  // DEVICEINFOPARSER_TESTS_LISTWALK_H
