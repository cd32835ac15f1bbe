// Names Microsoft's compiler gives the members of CDeviceInfoParser, from the public header as it
// stands: compiled by clang-cl for the MSVC ABI (CheckExportNames.cmake), this references every
// member the DLL exports, so that each name appears in the object file. DEVICEINFOPARSER_BUILD
// keeps the class from being imported, so the implicit members and the table are emitted here.
#include "DeviceInfoParser.h"

namespace names {

// An explicit instantiation may name private members.
template <auto pMember>
struct CNameOf
{
    static inline auto p = pMember;
};
template struct CNameOf<&CDeviceInfoParser::ReParseDeviceInfo>;
template struct CNameOf<&CDeviceInfoParser::FindPnpID>;
template struct CNameOf<&CDeviceInfoParser::ExtractAudioDeviceName>;
template struct CNameOf<&CDeviceInfoParser::CheckFileExists>;

// The implicit constructors and copy assignment, and through them the table of virtual operations.
void Build(const CDeviceInfoParser& other, CDeviceInfoParser& assigned)
{
    CDeviceInfoParser built;
    CDeviceInfoParser copied(other);
    assigned = built;
    assigned = copied;
}

// The virtual operations called by name, not through the table.
bool CallEach(CDeviceInfoParser& parser)
{
    return parser.CDeviceInfoParser::UpdateDeviceInfo() &&
           parser.CDeviceInfoParser::GetDeviceInfo(nullptr, nullptr, nullptr, 0) &&
           parser.CDeviceInfoParser::GetAudioDeviceInfo(nullptr, nullptr, nullptr, 0) &&
           parser.CDeviceInfoParser::GetAllDevicePnpId(nullptr, 0);
}

}  // namespace names
