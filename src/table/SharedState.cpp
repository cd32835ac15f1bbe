// Definitions of the process-wide state, in their order of construction.
#include "table/DeviceTable.h"

namespace dip {

CLock g_mutexUpdate;
CLock g_mutexTable;
DeviceTable g_mapDeviceInfo;
std::string g_strEncryptedPath;
std::string g_strIniPath;
std::atomic<bool> g_bParsed{false};

}  // namespace dip
