// Helpers shared by the tests: temporary working directories, files, and OpenSSL-made fixtures.
#ifndef DEVICEINFOPARSER_TESTSUPPORT_H
#define DEVICEINFOPARSER_TESTSUPPORT_H

#include <string>

#include "support/EcbFixtures.h"

namespace testsupport {

// The key text the library was built with, as the fixtures encrypt with it.
std::string DefaultKeyText();

// The first 16 bytes of a key text, zero-filled, as the decoder forms its key.
using ecbfixtures::KeyFromText;

// AES-128-ECB encryption by OpenSSL (on Windows by the system's CryptoAPI), never by the library;
// bPad adds the PKCS #7 pad, else plain must be whole blocks.
std::string EncryptEcb(const std::string& strPlain, const std::string& strKey16, bool bPad = true);

// A DeviceInfo image of an INI text, encrypted with the default key.
std::string MakeDeviceInfo(const std::string& strIni);

std::string ReadFile(const std::string& strPath);          // whole file, empty when missing
void WriteFile(const std::string& strPath, const std::string& strData);
bool FileExists(const std::string& strPath);

// A fresh temporary directory that becomes the current directory for the object's lifetime and
// is removed with everything in it afterwards.
class ScopedWorkDir
{
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& strName) const;  // Path() + separator + name

private:
    std::string m_strPath;
    std::string m_strPrevious;
};

}  // namespace testsupport

#endif  // DEVICEINFOPARSER_TESTSUPPORT_H
