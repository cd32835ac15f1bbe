// Placeholder until the reader lands.
#include "platform/ProfileReader.h"

namespace dip {
void CProfileData::Parse(const char*, size_t) { m_sections.clear(); }
bool CProfileData::ParseFile(const char*) { m_sections.clear(); return false; }
// p may be null when n is 0, as nothing is written then.
uint32_t CProfileData::SectionNames(char* p, uint32_t n) const { if (n) p[0] = 0; return 0; }
// Writes both NULs or neither: with n of 1, p stays untouched.
uint32_t CProfileData::Section(const char*, char* p, uint32_t n) const { if (n > 1) p[0] = p[1] = 0; return 0; }
}  // namespace dip
